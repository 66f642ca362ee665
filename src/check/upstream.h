#pragma once

#include <string>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// What the check needs of the session's upstream POP3 connection. The session record
// implements it over its client; tests use a recorder. Failures are thrown.
class CheckUpstream {
public:
    virtual ~CheckUpstream() = default;

    // Reconnects and logs in again when the connection has dropped.
    virtual void EnsureConnected() = 0;
    // Whether commands may go out before the answers to earlier ones (the server offers
    // pipelining). Asked on a connection with no command in flight.
    virtual bool Pipelining() = 0;
    // Sends the command lines in one write, without waiting for any answer. Their answers
    // are read in the order sent: ReadStatus for a one-line answer, ReadTop for a TOP.
    virtual void Send(const std::vector<std::string>& commands) = 0;
    // The status line of the oldest answer not read yet, as received, whatever it says.
    virtual std::string ReadStatus() = 0;
    // The answer to the oldest command not read yet, "TOP n 0" for message n, requiring
    // "+OK": the header lines up to ".", empty lines dropped.
    virtual Lines ReadTop(int n) = 0;
    // The same header as one block, each line followed by CR LF.
    virtual std::string ReadTopBlock(int n) { return JoinLinesCrLf(ReadTop(n)); }
    // Whether the answers still in flight can come: false once the connection was
    // closed (a failed read, a header cut to what fits, Close).
    virtual bool Live() = 0;
    // Closes the connection without a word: the answers in flight are never read.
    virtual void Close() = 0;
    // "noop" and its answer, whatever it says.
    virtual void Noop() = 0;
    // "DELE " + number, requiring "+OK".
    virtual void Dele(const std::string& number) = 0;
};

}  // namespace obx
