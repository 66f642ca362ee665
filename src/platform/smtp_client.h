#pragma once

#include <string>
#include <vector>

namespace obx {

struct SmtpOptions {
    std::string host;
    int port = 25;
    // AUTH LOGIN with user and password; otherwise no authentication.
    bool authLogin = false;
    std::string user;
    std::string pass;
    int connectTimeoutMs = 10000;
    // Bound of one whole send, so a stalled server cannot hold the caller forever.
    int totalTimeoutMs = 120000;
};

struct SmtpResult {
    bool ok = false;
    std::string error;  // the reason when not ok
};

// An SMTP client: blocking, callable from any thread; each Send is one conversation.
class SmtpClient {
public:
    virtual ~SmtpClient() = default;
    // Sends the message bytes (header lines, empty line, body; CR LF line ends) with the
    // given envelope.
    virtual SmtpResult Send(const SmtpOptions& options, const std::string& envelopeFrom,
                            const std::vector<std::string>& envelopeTo,
                            const std::string& message) = 0;
};

}  // namespace obx
