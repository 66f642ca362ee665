#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "core/check/header_record.h"
#include "platform/net/pop3_client.h"
#include "platform/text_file.h"

namespace obx {

// One client connection's session: the upstream POP3 client and the session's lists.
// Touched by its own thread only: the preview window reaches a waiting session through
// the preview board, and the session carries out what it asks.
class TQvPop3 : public Pop3Client {
public:
    TQvPop3();

    // Keyed by upstream message number, so any number has a slot (slot 0 is never used).
    std::map<int, THeaderRecord> HeaderRecords;
    Lines
        UidlList;  // "n id" as listed upstream ("=" replaced by "-"); the id alone after the check
    Lines SizeList;  // "n size"; line k is the message the client knows as k
    Lines GreyList;
    Lines CheckedList;
    Lines StoppedList;
    std::string StatLine;
    int32_t MailboxSize = 0;
    Lines PassedList;  // upstream numbers of the messages passed in this session

    // Sends a command and returns every line read: the status line first and the "."
    // line last. A refusal ("-ERR") has no data, so only its status line is returned.
    Lines GetResult(const std::string& command);
    // TOP n 0 into HeaderRecords[n].
    THeaderRecord& LoadHeader(int msg);
    void ReleaseHeaders();

    // Connects and logs in again when the upstream connection has dropped. Throws
    // Pop3Error when that fails.
    void EnsureConnected();

    // Client message k (from 1): the upstream number, or -1 when there is no such message.
    int UpstreamNumber(int k) const;
    // The size part of SizeList line k and the id of UidlList line k (k is valid).
    std::string SizeOf(int k) const;
    std::string IdOf(int k) const;
    int Count() const { return static_cast<int>(SizeList.size()); }
};

}  // namespace obx
