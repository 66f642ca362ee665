#pragma once

#include <string>

#include "platform/text_file.h"

namespace obx {

// What the check needs of the session's upstream POP3 connection. The session record
// implements it over its client; tests use a recorder. Failures are thrown.
class CheckUpstream {
public:
    virtual ~CheckUpstream() = default;

    // Reconnects and logs in again when the connection has dropped.
    virtual void EnsureConnected() = 0;
    // "TOP n 0", requiring "+OK": the header lines up to ".", empty lines dropped.
    virtual Lines Top(int n) = 0;
    // "noop" and its answer, whatever it says.
    virtual void Noop() = 0;
    // "DELE " + number, requiring "+OK".
    virtual void Dele(const std::string& number) = 0;
};

}  // namespace obx
