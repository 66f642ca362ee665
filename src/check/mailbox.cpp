/*
 * Keeps one session's upstream messages as records in listing order and derives the client's
 * numbering from them: client message k is the k-th record still shown. Adding, clearing or hiding
 * a record marks a cached list of shown indexes stale, and View rebuilds it on the next read, so
 * Count, Client, Octets and StatLine follow every hide at once. Upstream numbers are separate:
 * Renumber rewrites them after a reconnection, with 0 meaning gone, and ByNumber looks records up
 * by them.
 */
#include "check/mailbox.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace obx {
namespace {

// Splits at the first blank: "3 1234" gives {3, "1234"}; a line with no blank gives {0, whole
// line}, and a non-numeric prefix also gives 0 through atoi.
std::pair<int, std::string> SplitListing(const std::string& line) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos)
        return {0, line};
    return {std::atoi(line.substr(0, blank).c_str()), line.substr(blank + 1)};
}

// The leading digits of a LIST size ("1234" of "1234 extra"); 0 when none.
long long Octets(const std::string& size) {
    long long n = 0;
    for (const char c : size) {
        // Stops at the first non-digit, so "1234 extra" gives 1234; the bound stops growth above
        // 2^50, well before n * 10 could overflow a long long.
        if (c < '0' || c > '9' || n > (1LL << 50))
            break;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

Mailbox Mailbox::FromListings(const Lines& list, const Lines& uidl) {
    Mailbox box;
    box.records_.reserve(list.size());
    // Stops at the shorter listing, dropping any extra lines of the other; the number comes from
    // the LIST line and the UIDL line's own number is discarded.
    for (size_t k = 0; k < list.size() && k < uidl.size(); ++k) {
        auto [number, size] = SplitListing(list[k]);
        box.Add(number, SplitListing(uidl[k]).second, std::move(size));
    }
    return box;
}

void Mailbox::Add(int number, std::string id, std::string size) {
    MailRecord r;
    r.number = number;
    r.id = std::move(id);
    // Qualified so the helper above is called, not the member Octets(), which unqualified lookup
    // inside a member would find first; computed before size is moved away.
    r.octets = obx::Octets(size);
    r.size = std::move(size);
    records_.push_back(std::move(r));
    // A new record starts shown, so the view must be rebuilt to include it.
    viewStale_ = true;
}

void Mailbox::Clear() {
    records_.clear();
    viewStale_ = true;
}

// With records numbered 1..5 in order, n = 3 is found at records_[2] directly; after Renumber has
// shifted numbers the scan below returns the first match.
MailRecord* Mailbox::ByNumber(int n) {
    if (n <= 0)
        return nullptr;
    // Listing order is number order as long as nothing was renumbered: try the slot first.
    if (static_cast<size_t>(n) <= records_.size() && records_[n - 1].number == n)
        return &records_[n - 1];
    for (MailRecord& r : records_) {
        if (r.number == n)
            return &r;
    }
    return nullptr;
}

MailRecord* Mailbox::LastById(const std::string& id) {
    // Scans from the end so that, for an id listed twice, the later record wins.
    for (size_t i = records_.size(); i-- > 0;) {
        if (records_[i].id == id)
            return &records_[i];
    }
    return nullptr;
}

// The state is set even on an already hidden record; the view goes stale only when shown actually
// changes.
void Mailbox::Hide(MailRecord& r, MessageState why) {
    r.state = why;
    if (r.shown) {
        r.shown = false;
        viewStale_ = true;
    }
}

void Mailbox::DropGone() {
    for (MailRecord& r : records_) {
        // Number 0 is what Renumber gives an id missing from the new listing.
        if (r.shown && r.number == 0)
            Hide(r, MessageState::Gone);
    }
}

void Mailbox::Renumber(const std::map<std::string, int>& numberOfId) {
    for (MailRecord& r : records_) {
        const auto at = numberOfId.find(r.id);
        r.number = at == numberOfId.end() ? 0 : at->second;
    }
}

const std::vector<size_t>& Mailbox::View() const {
    // The rebuild walks every record but runs only after a change; the members are mutable so
    // const readers can rebuild.
    if (viewStale_) {
        view_.clear();
        for (size_t i = 0; i < records_.size(); ++i) {
            if (records_[i].shown)
                view_.push_back(i);
        }
        viewStale_ = false;
    }
    return view_;
}

int Mailbox::Count() const {
    return static_cast<int>(View().size());
}

const MailRecord* Mailbox::Client(int k) const {
    const auto& view = View();
    if (k < 1 || static_cast<size_t>(k) > view.size())
        return nullptr;
    return &records_[view[static_cast<size_t>(k - 1)]];
}

MailRecord* Mailbox::Client(int k) {
    // Shares the const lookup so both overloads map k the same way.
    return const_cast<MailRecord*>(std::as_const(*this).Client(k));
}

int Mailbox::UpstreamNumber(int k) const {
    const MailRecord* r = Client(k);
    return r ? std::max(r->number, 0) : -1;
}

int32_t Mailbox::Octets() const {
    long long total = 0;
    for (const size_t i : View()) total += records_[i].octets;
    // A 3 GB total reads as 2147483647 rather than wrapping negative.
    return total > 0x7fffffffLL ? 0x7fffffff : static_cast<int32_t>(total);
}

std::string Mailbox::StatLine() const {
    return "+OK " + std::to_string(Count()) + " " + std::to_string(Octets());
}

bool Mailbox::MarkClientDeleted(int k) {
    MailRecord* r = Client(k);
    // A message already gone upstream (number 0) cannot be marked, and false tells the caller so.
    if (!r || r->number <= 0)
        return false;
    r->clientDeleted = true;
    return true;
}

void Mailbox::ClearClientDeletes() {
    for (MailRecord& r : records_) r.clientDeleted = false;
}

bool Mailbox::HasDeletes() const {
    // Counts hidden records too, and both kinds of delete.
    return std::any_of(records_.begin(), records_.end(),
                       [](const MailRecord& r) { return r.loginDeleted || r.clientDeleted; });
}

}  // namespace obx
