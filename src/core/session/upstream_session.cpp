#include "core/session/upstream_session.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace obx {
namespace {

constexpr size_t kMaxResult = 4 * Pop3Client::kMaxHeader;

// A message number: digits only, 1 or more.
std::optional<int> MessageNumber(std::string_view text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const int n = std::atoi(std::string(text).c_str());
    return n >= 1 ? std::optional<int>(n) : std::nullopt;
}

// A line of a whole-mailbox listing: the number, a blank, the rest.
std::optional<std::pair<int, std::string>> ListingLine(const std::string& line) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return std::nullopt;
    const auto n = MessageNumber(std::string_view(line).substr(0, blank));
    if (!n)
        return std::nullopt;
    return std::make_pair(*n, line.substr(blank + 1));
}

std::string Rest(const std::string& line) {
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace

UpstreamSession::UpstreamSession() {
    UseAPOP = false;
    Port = 110;
}

void UpstreamSession::LoadListings() {
    Lines list = ListListing();
    Lines uidl = UidlListing();
    if (list.size() != uidl.size())
        throw Pop3Error("LIST and UIDL listings disagree");
    long long total = 0;
    std::set<int> seen;
    for (size_t k = 0; k < list.size(); ++k) {
        const auto size = ListingLine(list[k]);
        const std::string octets = size ? size->second.substr(0, size->second.find(' ')) : "";
        if (!size || octets.empty() || octets.size() > 12 ||
            octets.find_first_not_of("0123456789") != std::string::npos ||
            !seen.insert(size->first).second)
            throw Pop3Error("Unreadable LIST listing");
        const auto id = ListingLine(uidl[k]);
        if (!id)
            throw Pop3Error("Unreadable UIDL listing");
        if (id->first != size->first)
            throw Pop3Error("LIST and UIDL listings disagree");
        total += std::atoll(octets.c_str());
    }
    IndexListing(uidl);
    SizeList = std::move(list);
    UidlList = std::move(uidl);
    // The size is a 32-bit number; a larger mailbox reads as the largest one.
    MailboxSize = total > 0x7fffffffLL ? 0x7fffffff : static_cast<int32_t>(total);
    listed_ = true;
}

void UpstreamSession::IndexListing(const Lines& uidl) {
    idOfNumber_.clear();
    numberOfId_.clear();
    for (const std::string& line : uidl) {
        const auto entry = ListingLine(line);
        if (!entry)
            throw Pop3Error("Unreadable UIDL listing");
        idOfNumber_[entry->first] = entry->second;
        const auto [at, added] = numberOfId_.emplace(entry->second, entry->first);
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
        total += lines.back().size() + sizeof(std::string);
        if (total > kMaxResult) {
            Close();
            throw Pop3Error("Answer too long");
        }
    }
}

HeaderRecord& UpstreamSession::LoadHeader(int msg) {
    HeaderRecord& record = HeaderRecords[msg];
    record.SetLines(RetrieveHeader(msg));
    return record;
}

void UpstreamSession::ReleaseHeaders() {
    HeaderRecords.clear();
}

void UpstreamSession::EnsureConnected() {
    if (Connected())
        return;
    Connect();
    if (!listed_)
        return;
    try {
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
    std::map<int, int> moved;  // old upstream number -> new one (0: gone)
    for (size_t k = 0; k < SizeList.size() && k < UidlList.size(); ++k) {
        const std::string id = Rest(UidlList[k]);
        const auto at = numberOfId_.find(id);
        const int now = at == numberOfId_.end() ? 0 : at->second;
        const std::string old = SizeList[k].substr(0, SizeList[k].find(' '));
        if (const auto n = MessageNumber(old))
            moved[*n] = now;
        UidlList[k] = std::to_string(now) + " " + id;
        SizeList[k] = std::to_string(now) + " " + Rest(SizeList[k]);
    }
    std::map<int, HeaderRecord> records;
    for (auto& [n, record] : HeaderRecords) {
        const auto at = moved.find(n);
        if (at != moved.end() && at->second > 0)
            records[at->second] = std::move(record);
    }
    HeaderRecords = std::move(records);
    Lines passed;
    for (const std::string& p : PassedList) {
        const auto n = MessageNumber(p);
        const auto at = n ? moved.find(*n) : moved.end();
        if (at != moved.end() && at->second > 0)
            passed.push_back(std::to_string(at->second));
    }
    PassedList = std::move(passed);
}

void UpstreamSession::DropGone() {
    for (size_t k = SizeList.size(); k-- > 0;) {
        if (UpstreamNumber(static_cast<int>(k) + 1) != 0)
            continue;
        MailboxSize -= std::atoi(SizeOf(static_cast<int>(k) + 1).c_str());
        SizeList.erase(SizeList.begin() + static_cast<ptrdiff_t>(k));
        if (k < UidlList.size())
            UidlList.erase(UidlList.begin() + static_cast<ptrdiff_t>(k));
    }
}

void UpstreamSession::Redelete(const std::string& id) {
    const auto at = numberOfId_.find(id);
    if (at == numberOfId_.end() || at->second == 0)
        return;  // gone already
    if (SendCmd("DELE " + std::to_string(at->second)) != "+OK")
        deletionFailed_ = true;
}

void UpstreamSession::ReplayDeletions() {
    for (const std::string& id : loginDeletes_) Redelete(id);
    for (const int k : clientDeletes_) {
        const int n = UpstreamNumber(k);
        if (n > 0 && SendCmd("DELE " + std::to_string(n)) != "+OK")
            deletionFailed_ = true;
    }
}

void UpstreamSession::DeleteAtLogin(int n) {
    Dele(n);
    const auto at = idOfNumber_.find(n);
    if (at != idOfNumber_.end())
        loginDeletes_.push_back(at->second);
}

void UpstreamSession::DeleteForClient(int k) {
    const int n = UpstreamNumber(k);
    if (n <= 0)
        throw Pop3Error("No such message");
    Dele(n);
    clientDeletes_.insert(k);
}

bool UpstreamSession::Reset() {
    if (SendCmd("RSET") != "+OK")
        return false;
    clientDeletes_.clear();
    // RSET undoes the login's own deletions as well: they were not the client's.
    for (const std::string& id : loginDeletes_) Redelete(id);
    return true;
}

bool UpstreamSession::Commit() {
    const bool pending = !loginDeletes_.empty() || !clientDeletes_.empty();
    if (!Connected()) {
        if (!pending) {
            Close();
            return !deletionFailed_;
        }
        try {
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
    if (k < 1 || k > Count())
        return -1;
    const std::string& line = SizeList[static_cast<size_t>(k - 1)];
    const std::string first = line.substr(0, line.find(' '));
    if (first == "0")
        return 0;
    return MessageNumber(first).value_or(-1);
}

std::string UpstreamSession::SizeOf(int k) const {
    const std::string& line = SizeList.at(static_cast<size_t>(k - 1));
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

std::string UpstreamSession::IdOf(int k) const {
    if (k < 1 || static_cast<size_t>(k) > UidlList.size())
        return std::string();
    const std::string& line = UidlList[static_cast<size_t>(k - 1)];
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace obx
