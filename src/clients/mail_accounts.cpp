/*
 * Reads and rewrites the POP3 accounts that three registry-based mail clients keep, using one
 * table of key paths and value names per client. A routed account's real login, server and port
 * are encoded into its user name. EnumAccounts builds the tree for the settings page; GetIdents,
 * GetAccounts and PageAccountsKey serve a page that picks an identity; ListHiveAccounts gives the
 * flat list with string ids. All of them read through StringValue, PortText and ReadAccount.
 * Routing writes the proxy's host, port and encoded user name, giving back writes the parsed real
 * values, and each write flushes the registry.
 */
#include "clients/mail_accounts.h"

#include "platform/ole_date.h"

namespace obx {
namespace {

// LayoutOf indexes this table by the MailClient value, so row i serves the client whose value is
// i. Going by the reads below, the fields are: title, identities key, identity name, identity
// accounts suffix, shared accounts key, then the server, user, port and account-name values. The
// middle client has no identities, so its three identity fields are empty.
const ClientLayout kLayouts[] = {
    {"Outlook Express", "Identities", "Username",
     "\\Software\\Microsoft\\Internet Account Manager\\Accounts",
     "Software\\Microsoft\\Internet Account Manager\\Accounts", "POP3 Server", "POP3 User Name",
     "POP3 Port", "Account Name"},
    {"Outlook 2000", "", "", "", "Software\\Microsoft\\Office\\Outlook\\OMI Account Manager\\Accounts",
     "POP3 Server", "POP3 User Name", "POP3 Port", "Account Name"},
    {"IncrediMail", "Software\\IncrediMail\\Identities", "Identity", "\\Accounts", "Accounts",
     "PopServer", "PopAccount", "PopPort", "AccountName"},
};

// A string value; a value of another kind reads as missing.
std::optional<std::string> StringValue(const Registry& reg, const std::string& key,
                                       const char* name) {
    auto v = reg.GetValue(key, name);
    // Only the two string types count. A value of any other type under the same name reads as
    // absent.
    if (!v || (v->type != kRegSz && v->type != kRegExpandSz))
        return std::nullopt;
    return v->data;
}

std::string PortText(const Registry& reg, const std::string& key, const char* name) {
    auto v = reg.GetValue(key, name);
    // A missing value, a non-DWORD value or one not four bytes long falls back to 110.
    if (!v || v->type != kRegDword || v->data.size() != 4)
        return "110";
    uint32_t n = 0;
    // The bytes are read as little-endian: 0x6E 0x00 0x00 0x00 gives 110.
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(v->data[i]);
    return std::to_string(n);
}

// The account of one key as a page lists it; nullopt without the server value.
std::optional<AccountRecord> ReadAccount(const Registry& reg, const ClientLayout& l,
                                    const std::string& key, const std::string& id,
                                    const std::string& separator) {
    const auto server = StringValue(reg, key, l.server);
    // Without the server value the key is not taken as a POP3 account, and every caller skips it.
    if (!server)
        return std::nullopt;
    AccountRecord rec;
    rec.id = id;
    rec.login = StringValue(reg, key, l.user).value_or("");
    rec.server = *server;
    rec.port = PortText(reg, key, l.port);
    RealAccount real;
    // A user name holding the separator marks a routed account. The record then shows the real
    // values parsed from it instead of the proxy's values stored in the key.
    if (ReadRedirected(rec.login, separator, real)) {
        rec.redirected = true;
        rec.login = real.login;
        rec.server = real.server;
        rec.port = real.port;
    }
    return rec;
}

std::string IdentityAccountsKey(const Registry& reg, MailClient client, const std::string& sub) {
    const ClientLayout& l = LayoutOf(client);
    // The accounts suffix starts with a backslash, so this gives "<identities>\<sub>\<suffix>". If
    // that key is missing, the first client falls back to its shared key; the others get "", which
    // the listers treat as no accounts.
    const std::string own = std::string(l.identitiesKey) + "\\" + sub + l.identityAccounts;
    if (reg.KeyExists(own))
        return own;
    if (client == MailClient::OutlookExpress)
        return l.sharedAccounts;
    return "";
}

void ListAccountsUnder(const Registry& reg, MailClient client, const std::string& accountsKey,
                       const std::string& separator, AccountTree& tree,
                       std::vector<AccountNode>& parent) {
    // An empty key or a missing key lists nothing.
    if (accountsKey.empty() || !reg.KeyExists(accountsKey))
        return;
    const ClientLayout& l = LayoutOf(client);
    for (const std::string& sub : reg.SubKeys(accountsKey)) {
        const std::string key = accountsKey + "\\" + sub;
        const auto rec = ReadAccount(reg, l, key, sub, separator);
        if (!rec)
            continue;
        MailClientAccount acc;
        acc.kind = client;
        acc.text = AccountNodeText(StringValue(reg, key, l.accountName).value_or(""), rec->server,
                                   rec->login);
        acc.login = rec->login;
        acc.server = rec->server;
        acc.port = rec->port;
        acc.keyPath = key;
        acc.redirected = rec->redirected;
        AccountNode node;
        node.text = acc.text;
        // The node refers into tree.accounts by an index taken before the push, so it stays valid
        // however the vectors grow.
        node.account = static_cast<int>(tree.accounts.size());
        // The check box shows the routed state.
        node.checked = acc.redirected;
        tree.accounts.push_back(std::move(acc));
        parent.push_back(std::move(node));
    }
}

// Outlook Express and IncrediMail: identities, each followed by its accounts.
void IdentityClient(const Registry& reg, MailClient client, const std::string& separator,
                    AccountTree& tree) {
    const ClientLayout& l = LayoutOf(client);
    if (!reg.KeyExists(l.identitiesKey))
        return;
    // The client node is kept by index, not by reference. Accounts pushed into tree.roots (those
    // before a named identity) may reallocate it.
    tree.roots.push_back(AccountNode{l.title, -1, false, {}});
    const size_t clientIndex = tree.roots.size() - 1;
    int lastIdentity = -1;
    for (const std::string& sub : reg.SubKeys(l.identitiesKey)) {
        const std::string idKey = std::string(l.identitiesKey) + "\\" + sub;
        // A subkey without the name value adds no identity node. Its accounts go under the last
        // named identity, or at the top of the tree when none came before.
        if (auto name = StringValue(reg, idKey, l.identityName)) {
            tree.roots[clientIndex].children.push_back(AccountNode{*name, -1, false, {}});
            lastIdentity = static_cast<int>(tree.roots[clientIndex].children.size()) - 1;
        }
        const std::string accounts = IdentityAccountsKey(reg, client, sub);
        // Accounts before any named identity stand at the top of the tree.
        std::vector<AccountNode>& parent =
            lastIdentity < 0 ? tree.roots : tree.roots[clientIndex].children[lastIdentity].children;
        ListAccountsUnder(reg, client, accounts, separator, tree, parent);
    }
}

void WriteAccount(Registry& reg, const ClientLayout& l, const std::string& key,
                  const std::string& user, const std::string& server, uint32_t port) {
    // The three values are set one by one and flushed once at the end.
    reg.SetValue(key, l.user, RegValue::String(user));
    reg.SetValue(key, l.server, RegValue::String(server));
    reg.SetValue(key, l.port, RegValue::Dword(port));
    reg.Flush();
}

}  // namespace

const ClientLayout& LayoutOf(MailClient client) {
    return kLayouts[static_cast<int>(client)];
}

int ProxyPortFromBinding(const std::string& binding) {
    // Only the first line of the binding counts, and only the text after its first colon. Example:
    // "localhost:1110" gives 1110; no colon or a non-number gives 110.
    std::string first = binding.substr(0, binding.find_first_of("\r\n"));
    const size_t colon = first.find(':');
    if (colon == std::string::npos)
        return 110;
    return ParseInt(first.substr(colon + 1)).value_or(110);
}

bool ReadRedirected(const std::string& userName, const std::string& separator, RealAccount& real) {
    // An empty separator would be found at position 0 of every name, so it reads as not routed.
    if (separator.empty())
        return false;
    // The first occurrence splits the name. Example with separator "#": "u#h:995" gives login "u",
    // server "h", port "995", and "u#h" gives port "110".
    const size_t at = userName.find(separator);
    if (at == std::string::npos)
        return false;
    real.login = userName.substr(0, at);
    std::string rest = userName.substr(at + separator.size());
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        real.server = rest;
        real.port = "110";
    } else {
        real.server = rest.substr(0, colon);
        real.port = rest.substr(colon + 1);
    }
    return true;
}

std::string RedirectedUserName(const std::string& login, const std::string& separator,
                               const std::string& server, const std::string& port) {
    // ReadRedirected reads this back to the same three values when the login holds no separator
    // and the server no colon.
    return login + separator + server + ":" + port;
}

std::vector<Identity> GetIdents(const Registry& reg, MailClient client) {
    std::vector<Identity> out;
    const ClientLayout& l = LayoutOf(client);
    // The client without identities has an empty identities key, which the first test catches
    // before any registry lookup.
    if (!*l.identitiesKey || !reg.KeyExists(l.identitiesKey))
        return out;
    for (const std::string& sub : reg.SubKeys(l.identitiesKey)) {
        const auto name = StringValue(reg, std::string(l.identitiesKey) + "\\" + sub, l.identityName);
        if (!name)
            continue;
        out.push_back(Identity{*name, IdentityAccountsKey(reg, client, sub)});
    }
    return out;
}

std::vector<AccountRecord> GetAccounts(const Registry& reg, MailClient client,
                                  const std::string& accountsKey, const std::string& separator) {
    std::vector<AccountRecord> out;
    if (accountsKey.empty() || !reg.KeyExists(accountsKey))
        return out;
    for (const std::string& sub : reg.SubKeys(accountsKey)) {
        if (auto rec = ReadAccount(reg, LayoutOf(client), accountsKey + "\\" + sub, sub, separator))
            out.push_back(std::move(*rec));
    }
    return out;
}

std::string PageAccountsKey(MailClient client, const std::vector<Identity>& idents, int chosen) {
    // That client has only the shared key, so idents and chosen are ignored.
    if (client == MailClient::Outlook2000)
        return LayoutOf(client).sharedAccounts;
    // A chosen value out of range, such as -1 for none, falls through to the fallbacks.
    if (chosen >= 0 && chosen < static_cast<int>(idents.size()))
        return idents[chosen].accountsKey;
    if (idents.empty() && client == MailClient::OutlookExpress)
        return LayoutOf(client).sharedAccounts;
    return "";
}

void InstallAccount(Registry& reg, MailClient client, const std::string& accountKey,
                    const AccountRecord& real, const std::string& separator, int proxyPort) {
    // The refusal comes before any write: with no separator, the routed user name could never be
    // parsed back.
    if (separator.empty())
        throw AccountError("LogSeparator is empty: the real server could not be read back.");
    // A key that has vanished since the listing is skipped without an error.
    if (!reg.KeyExists(accountKey))
        return;
    WriteAccount(reg, LayoutOf(client), accountKey,
                 RedirectedUserName(real.login, separator, real.server, real.port), "localhost",
                 static_cast<uint32_t>(proxyPort));
}

void UnInstallAccount(Registry& reg, MailClient client, const std::string& accountKey,
                      const AccountRecord& real) {
    // The port is checked before the key test, so a bad port throws even when the key is gone.
    const auto port = ParseInt(real.port);
    if (!port || *port <= 0 || *port > 65535)
        throw AccountError("The port in the user name is not a number: restore it by hand.");
    if (!reg.KeyExists(accountKey))
        return;
    WriteAccount(reg, LayoutOf(client), accountKey, real.login, real.server,
                 static_cast<uint32_t>(*port));
}

std::string AccountNodeText(const std::string& name, const std::string& server,
                            const std::string& login) {
    return "Account `" + name + "`  Server `" + server + "`  User `" + login + "`";
}

// The tree lists the first identity client, then the shared-only client under a title node, then
// the second identity client. A client whose key is missing adds nothing.
AccountTree EnumAccounts(const Registry& reg, const std::string& separator) {
    AccountTree tree;
    IdentityClient(reg, MailClient::OutlookExpress, separator, tree);
    const char* ou = LayoutOf(MailClient::Outlook2000).sharedAccounts;
    if (reg.KeyExists(ou)) {
        tree.roots.push_back(AccountNode{LayoutOf(MailClient::Outlook2000).title, -1, false, {}});
        ListAccountsUnder(reg, MailClient::Outlook2000, ou, separator, tree,
                          tree.roots.back().children);
    }
    IdentityClient(reg, MailClient::IncrediMail, separator, tree);
    return tree;
}

std::vector<HiveAccount> ListHiveAccounts(const Registry& reg, const std::string& separator) {
    std::vector<HiveAccount> out;
    auto add = [&](MailClient kind, const std::string& prefix, const std::string& key) {
        for (AccountRecord& rec : GetAccounts(reg, kind, key, separator)) {
            // Each id is a prefix plus the account's subkey name, so the same subkey name under
            // two identities yields two different ids.
            HiveAccount a{prefix + rec.id, kind, key + "\\" + rec.id, std::move(rec)};
            out.push_back(std::move(a));
        }
    };
    for (MailClient kind : {MailClient::OutlookExpress, MailClient::IncrediMail}) {
        const ClientLayout& l = LayoutOf(kind);
        const std::string tag = kind == MailClient::OutlookExpress ? "oe:" : "im:";
        bool listed = false, shared = false;
        if (reg.KeyExists(l.identitiesKey)) {
            for (const std::string& sub : reg.SubKeys(l.identitiesKey)) {
                if (!StringValue(reg, std::string(l.identitiesKey) + "\\" + sub, l.identityName))
                    continue;
                listed = true;
                const std::string key = IdentityAccountsKey(reg, kind, sub);
                if (key == l.sharedAccounts) {
                    shared = true;  // listed once, whichever identities fall back to it
                } else if (!key.empty()) {
                    add(kind, tag + sub + ":", key);
                }
            }
        }
        // The shared key is also listed when no named identity exists at all. The second identity
        // client has no such fallback.
        if (kind == MailClient::OutlookExpress && (shared || !listed))
            add(kind, "oe::", l.sharedAccounts);
    }
    // This client is listed last, and GetAccounts returns nothing when its key is missing.
    add(MailClient::Outlook2000, "ou:", LayoutOf(MailClient::Outlook2000).sharedAccounts);
    return out;
}

}  // namespace obx
