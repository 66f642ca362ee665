#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "check/header_record.h"
#include "platform/text_file.h"

namespace obx {

// Where a message of the upstream mailbox stands in this login.
enum class MessageState {
    New,      // not judged before and not judged yet
    Checked,  // judged at an earlier login (its id is in ".uidl")
    Stopped,  // held back as spam (now or earlier): hidden from the client
    Grey,     // on the grey list: hidden from the client
    Passed,   // judged in this login and handed to the client
    Gone,     // deleted by the login itself, or left the server before the client saw it
};

// One upstream message.
struct MailRecord {
    int number = 0;         // upstream number on the current connection; 0 once gone
    std::string id;         // unique id as listed
    std::string size;       // what follows the number in the LIST line, as listed
    long long octets = 0;   // the size as a number
    MessageState state = MessageState::New;
    bool shown = true;          // in the client's view
    bool loginDeleted = false;  // DELE sent for the login itself (expired, ".todel", preview)
    bool clientDeleted = false; // DELE sent for the client, undone by RSET
    HeaderRecord header;        // once fetched
    bool judged = false;        // verdict below is set
    bool spam = false;
    std::string reason;         // the stop cause, once judged spam
};

// The upstream mailbox of one session: one record per message in listing order. The
// client's numbers 1..k are the shown records in that order, so hiding a message renumbers
// the client's view at once and nothing else has to be kept in step.
class Mailbox {
public:
    // Parallel "n size" and "n id" listing lines, already checked by the caller.
    static Mailbox FromListings(const Lines& list, const Lines& uidl);
    void Add(int number, std::string id, std::string size);
    void Clear();

    std::vector<MailRecord>& Records() { return records_; }
    const std::vector<MailRecord>& Records() const { return records_; }
    // The record of upstream number n on the current connection; nullptr when none.
    MailRecord* ByNumber(int n);
    // The last record with this id (an id listed twice: the later message).
    MailRecord* LastById(const std::string& id);

    // Takes the message out of the client's view; its size leaves the totals.
    void Hide(MailRecord& r, MessageState why);
    // Before the client has seen a number: hides the messages that left the server.
    void DropGone();
    // After a reconnection: each id gets its number on the new connection; an id no longer
    // listed (or listed twice, so it cannot be told apart) becomes 0, gone.
    void Renumber(const std::map<std::string, int>& numberOfId);

    // The client's view.
    int Count() const;
    const MailRecord* Client(int k) const;  // k from 1; nullptr when no such message
    MailRecord* Client(int k);
    // Upstream number of client message k: 0 when it left the server, -1 when no such.
    int UpstreamNumber(int k) const;
    // Octets of the shown messages (a 32-bit figure: a larger mailbox reads as the largest).
    int32_t Octets() const;
    std::string StatLine() const;  // "+OK count octets"

    // Client DELE (remembered until RSET) and RSET.
    bool MarkClientDeleted(int k);
    void ClearClientDeletes();
    bool HasDeletes() const;

private:
    const std::vector<size_t>& View() const;

    std::vector<MailRecord> records_;
    mutable std::vector<size_t> view_;  // shown records, by client number - 1
    mutable bool viewStale_ = true;
};

}  // namespace obx
