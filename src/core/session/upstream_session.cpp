/*
 * Wraps the upstream POP3 client for one proxy session and keeps the client's message numbers
 * stable across reconnects. LoadListings reads LIST and UIDL, checks that each pair of lines
 * agrees, and builds Box from them. numberOfId_, filled by IndexListing, is the map that
 * Box.Renumber uses to put new upstream numbers onto the records. Deletions are kept as login or
 * client flags on the records, so RSET and a reconnect can make them again. Refusals met while
 * doing so set deletionFailed_, which Commit reports.
 */
#include "core/session/upstream_session.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace obx {
namespace {

// Upper bound on what GetResult accounts for one multi-line answer: four times the client's header
// limit.
constexpr size_t kMaxResult = 4 * Pop3Client::kMaxHeader;

// A message number: digits only, 1 or more.
std::optional<int> MessageNumber(std::string_view text) {
    // At most nine digits keeps atoi inside int range, since 999999999 is below 2^31. "0" or "000"
    // passes this check but is refused below.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const int n = std::atoi(std::string(text).c_str());
    return n >= 1 ? std::optional<int>(n) : std::nullopt;
}

// A line of a whole-mailbox listing: the number, a blank, the rest.
std::optional<std::pair<int, std::string>> ListingLine(const std::string& line) {
    // Splits at the first blank: "3 1200" gives (3, "1200"). A line with no blank, such as "3", is
    // refused.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    const auto n = MessageNumber(std::string_view(line).substr(0, blank));
    if (!n)
        return std::nullopt;
    return std::make_pair(*n, line.substr(blank + 1));
}

}  // namespace

UpstreamSession::UpstreamSession() {
    UseAPOP = false;
    Port = 110;
}

void UpstreamSession::LoadListings() {
    Lines list = ListListing();
    Lines uidl = UidlListing();
    // Lines are paired by position below, so both listings must have the same length first.
    if (list.size() != uidl.size())
        throw Pop3Error("LIST and UIDL listings disagree");
    std::set<int> seen;
    for (size_t k = 0; k < list.size(); ++k) {
        const auto size = ListingLine(list[k]);
        // The octet count is the first word after the number: "2 512 x" gives "512". It is empty
        // when the line did not parse.
        const std::string octets = size ? size->second.substr(0, size->second.find(' ')) : "";
        // Refuses empty or non-digit sizes, sizes longer than 12 digits, and a message number
        // listed twice (seen.insert fails).
        if (!size || octets.empty() || octets.size() > 12 ||
            octets.find_first_not_of("0123456789") != std::string::npos ||
            !seen.insert(size->first).second)
            throw Pop3Error("Unreadable LIST listing");
        const auto id = ListingLine(uidl[k]);
        if (!id)
            throw Pop3Error("Unreadable UIDL listing");
        // The k-th LIST line and the k-th UIDL line must name the same message.
        if (id->first != size->first)
            throw Pop3Error("LIST and UIDL listings disagree");
    }
    IndexListing(uidl);
    Box = Mailbox::FromListings(list, uidl);
    // Set only after every check passed, so a throwing listing leaves EnsureConnected without
    // anything to renumber.
    listed_ = true;
}

void UpstreamSession::IndexListing(const Lines& uidl) {
    numberOfId_.clear();
    for (const std::string& line : uidl) {
        const auto entry = ListingLine(line);
        if (!entry)
            throw Pop3Error("Unreadable UIDL listing");
        const auto [at, added] = numberOfId_.emplace(entry->second, entry->first);
        // An id seen twice maps to 0, so it matches no message. A third occurrence also finds the
        // entry and leaves it at 0.
        if (!added)
            at->second = 0;
    }
}

Lines UpstreamSession::GetResult(const std::string& command) {
    Lines lines;
    WriteLine(command);
    lines.push_back(ReadLine());
    if (!ParseStatus(lines.back()))
        return lines;
    size_t total = 0;
    for (;;) {
        lines.push_back(ReadLine());
        if (lines.back() == ".")
            return lines;
        // Each line costs its length plus the string object's size, so a flood of empty lines
        // still reaches the limit. With a 32-byte string object, a 10-character line adds 42.
        total += lines.back().size() + sizeof(std::string);
        if (total > kMaxResult) {
            // The connection is dropped so that the unread rest of the answer is never read as the
            // next reply.
            Close();
            throw Pop3Error("Answer too long");
        }
    }
}

HeaderRecord& UpstreamSession::LoadHeader(int msg) {
    MailRecord* record = Box.ByNumber(msg);
    if (!record)
        throw Pop3Error("No such message");
    record->header.SetLines(RetrieveHeader(msg));
    return record->header;
}

void UpstreamSession::ReleaseHeaders() {
    // Resets every record's header to an empty one, freeing the loaded lines.
    for (MailRecord& r : Box.Records()) r.header = HeaderRecord{};
}

void UpstreamSession::EnsureConnected() {
    if (Connected())
        return;
    Connect();
    // Before the first listing there are no records to renumber or deletions to repeat.
    if (!listed_)
        return;
    try {
        // Renumbering comes first because Redelete uses each record's number as renumbered.
        Renumber();
        ReplayDeletions();
    } catch (const Pop3Error&) {
        // A connection whose numbers are not known must not serve the next command.
        Close();
        throw;
    }
}

void UpstreamSession::Renumber() {
    IndexListing(UidlListing());
    Box.Renumber(numberOfId_);
}

void UpstreamSession::DropGone() {
    Box.DropGone();
}

void UpstreamSession::Redelete(int number) {
    // Number 0 marks a message that has left the server, so there is nothing to delete.
    if (number <= 0)
        return;  // gone already
    // A refusal here does not throw. It is remembered so that Commit returns false.
    if (SendCmd("DELE " + std::to_string(number)) != "+OK")
        deletionFailed_ = true;
}

void UpstreamSession::ReplayLoginDeletions() {
    for (const MailRecord& r : Box.Records()) {
        if (r.loginDeleted)
            Redelete(r.number);
    }
}

void UpstreamSession::ReplayDeletions() {
    // The login's own deletions go first, then the client's.
    ReplayLoginDeletions();
    for (const MailRecord& r : Box.Records()) {
        if (r.clientDeleted)
            Redelete(r.number);
    }
}

void UpstreamSession::DeleteAtLogin(int n) {
    Dele(n);
    // The flag is set only after Dele returned, so a refused DELE leaves the record unmarked.
    if (MailRecord* r = Box.ByNumber(n))
        r->loginDeleted = true;
}

void UpstreamSession::DeleteForClient(int k) {
    const int n = UpstreamNumber(k);
    // Both 0 (gone upstream) and -1 (no such message) are refused.
    if (n <= 0)
        throw Pop3Error("No such message");
    Dele(n);
    Box.MarkClientDeleted(k);
}

bool UpstreamSession::Reset() {
    if (SendCmd("RSET") != "+OK")
        return false;
    // Client flags are cleared only once RSET was accepted. The login flags stay and are sent
    // again, so those messages remain deleted.
    Box.ClearClientDeletes();
    // RSET undoes the login's own deletions as well: they were not the client's.
    ReplayLoginDeletions();
    return true;
}

bool UpstreamSession::Commit() {
    const bool pending = Box.HasDeletes();
    if (!Connected()) {
        // Disconnected with nothing to delete: there is nothing for QUIT to commit, so the result
        // reflects only earlier refusals.
        if (!pending) {
            Close();
            return !deletionFailed_;
        }
        try {
            // Reconnecting replays the deletions so that QUIT carries them out. If it fails they
            // cannot be committed, so the result is false.
            EnsureConnected();
        } catch (const Pop3Error&) {
            Close();
            return false;
        }
    }
    const bool quit = Quit();
    return quit && !deletionFailed_;
}

int UpstreamSession::UpstreamNumber(int k) const {
    return Box.UpstreamNumber(k);
}

std::string UpstreamSession::SizeOf(int k) const {
    const MailRecord* r = Box.Client(k);
    // An unknown k yields an empty string rather than throwing.
    return r ? r->size : std::string();
}

std::string UpstreamSession::IdOf(int k) const {
    const MailRecord* r = Box.Client(k);
    return r ? r->id : std::string();
}

}  // namespace obx
