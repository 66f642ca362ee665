#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "check/header_record.h"
#include "check/mailbox.h"
#include "platform/net/pop3_client.h"
#include "platform/text_file.h"

namespace obx {

// One client connection's session: the upstream POP3 client and the mailbox it serves.
// Touched by its own thread only: the preview window reaches a waiting session through
// the preview board, and the session carries out what it asks.
class UpstreamSession : public Pop3Client {
public:
    UpstreamSession();

    // The upstream mailbox: one record per message, the client's view over it.
    Mailbox Box;
    std::string StatLine;

    // LIST and UIDL of the whole mailbox into Box. A
    // listing that cannot be read (refused, cut off, garbage, or the two disagree) throws
    // Pop3Error; LastCmdResult then holds the reply that refused it, if any.
    void LoadListings();

    // Sends a command and returns every line read: the status line first and the "."
    // line last. A refusal ("-ERR") has no data, so only its status line is returned.
    Lines GetResult(const std::string& command);
    // TOP n 0 into the header of message n's record (which must exist).
    HeaderRecord& LoadHeader(int msg);
    void ReleaseHeaders();

    // Connects and logs in again when the upstream connection has dropped. The new
    // session may number the messages otherwise (another client deleted some), so the
    // mailbox is renumbered through the ids, and the deletions of this session are made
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
    // The size as listed and the id of client message k (k is valid).
    std::string SizeOf(int k) const;
    std::string IdOf(int k) const;
    int Count() const { return Box.Count(); }

private:
    bool listed_ = false;
    // The ids of the current upstream session's listing and their numbers (0 when an id
    // is listed twice and so cannot be told apart).
    std::map<std::string, int> numberOfId_;
    bool deletionFailed_ = false;

    void IndexListing(const Lines& uidl);
    void Renumber();
    void Redelete(int number);
    void ReplayLoginDeletions();
    void ReplayDeletions();
};

}  // namespace obx
