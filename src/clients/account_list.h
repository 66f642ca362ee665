#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "clients/mail_accounts.h"
#include "clients/thunderbird.h"
#include "config/settings.h"
#include "platform/registry.h"

namespace obx {

// Every mail-client account OBX can find: the hive's three clients, then every
// Thunderbird profile.
struct FoundAccount {
    std::string id;
    std::string client;
    std::string server;  // the real server (for a redirected account the one it reaches)
    std::string port;
    std::string login;
    RedirectState state = RedirectState::Direct;
    bool thunderbird = false;
    HiveAccount hive;         // when !thunderbird
    ThunderbirdAccount tb;    // when thunderbird
};
// One Thunderbird account as listed beside the others.
FoundAccount FoundFromThunderbird(ThunderbirdAccount t);
std::vector<FoundAccount> FindAllAccounts(const Registry& reg,
                                          const std::vector<ThunderbirdRoot>& roots,
                                          const Settings& sets);

// One account routed through the proxy or given back. Throws AccountError with the
// user's message when refused (unknown id, already in that state, IMAP, profile in use).
void RedirectAccount(const std::string& id, Registry& reg, const std::vector<ThunderbirdRoot>& roots,
                     const Settings& sets);
void RestoreAccount(const std::string& id, Registry& reg, const std::vector<ThunderbirdRoot>& roots,
                    const Settings& sets);

// "obx --accounts": id TAB client TAB server:port TAB login TAB redirected|direct|imap.
int RunAccountsCommand(std::ostream& out, std::ostream& err);
int RunAccountsCommand(Registry& reg, const std::vector<ThunderbirdRoot>& roots, const Settings& sets,
                       std::ostream& out, std::ostream& err);
// "obx --redirect ID", "obx --restore ID": 0 when done; the refusal on err and 1.
int RunRedirectCommand(const std::string& id, bool redirect, std::ostream& out, std::ostream& err);
int RunRedirectCommand(const std::string& id, bool redirect, Registry& reg,
                       const std::vector<ThunderbirdRoot>& roots, const Settings& sets,
                       std::ostream& out, std::ostream& err);

}  // namespace obx
