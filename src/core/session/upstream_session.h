#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "check/header_record.h"
#include "platform/net/pop3_client.h"
#include "platform/text_file.h"

namespace obx {

// One client connection's session: the upstream POP3 client and the session's lists.
// Touched by its own thread only: the preview window reaches a waiting session through
// the preview board, and the session carries out what it asks.
class UpstreamSession : public Pop3Client {
public:
    UpstreamSession();

    // Keyed by upstream message number, so any number has a slot (slot 0 is never used).
    std::map<int, HeaderRecord> HeaderRecords;
    Lines UidlList;  // "n id" as listed upstream; n is 0 once the message has left the server
    Lines SizeList;  // "n size"; line k is the message the client knows as k
    Lines GreyList;
    Lines CheckedList;
    Lines StoppedList;
    std::string StatLine;
    int32_t MailboxSize = 0;
    Lines PassedList;  // upstream numbers of the messages passed in this session

    // LIST and UIDL of the whole mailbox into SizeList, UidlList and MailboxSize. A
    // listing that cannot be read (refused, cut off, garbage, or the two disagree) throws
    // Pop3Error; LastCmdResult then holds the reply that refused it, if any.
    void LoadListings();

    // Sends a command and returns every line read: the status line first and the "."
    // line last. A refusal ("-ERR") has no data, so only its status line is returned.
    Lines GetResult(const std::string& command);
    // TOP n 0 into HeaderRecords[n].
    HeaderRecord& LoadHeader(int msg);
    void ReleaseHeaders();

    // Connects and logs in again when the upstream connection has dropped. The new
    // session may number the messages otherwise (another client deleted some), so every
    // list is mapped through the ids again, and the deletions of this session are made
    // again on it; a message that has left the server keeps its place with the number 0,
    // so the client's numbers still hold. Throws Pop3Error when that fails.
    void EnsureConnected();
    // Before the client's login is answered (no number has been shown yet): drops the
    // messages that have left the server since the listing.
    void DropGone();

    // DELE n for the login itself (pending deletions, the preview); a refusal throws.
    void DeleteAtLogin(int n);
    // DELE for the client's message k, remembered until RSET; a refusal throws.
    void DeleteForClient(int k);
    // RSET upstream, then the login's own deletions again; false when RSET was refused.
    bool Reset();
    // QUIT upstream (after reconnecting, if this session has deletions to carry out);
    // true when the server confirmed and no deletion was refused on the way.
    bool Commit();

    // Client message k (from 1): the upstream number, 0 when the message has left the
    // server, or -1 when there is no such message.
    int UpstreamNumber(int k) const;
    // The size part of SizeList line k and the id of UidlList line k (k is valid).
    std::string SizeOf(int k) const;
    std::string IdOf(int k) const;
    int Count() const { return static_cast<int>(SizeList.size()); }

private:
    bool listed_ = false;
    // The ids of the current upstream session's listing, and their numbers (0 when an id
    // is listed twice and so cannot be told apart).
    std::map<int, std::string> idOfNumber_;
    std::map<std::string, int> numberOfId_;
    Lines loginDeletes_;           // ids
    std::set<int> clientDeletes_;  // client numbers
    bool deletionFailed_ = false;

    void IndexListing(const Lines& uidl);
    void Renumber();
    void Redelete(const std::string& id);
    void ReplayDeletions();
};

}  // namespace obx
