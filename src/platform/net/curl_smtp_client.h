#pragma once

#include <atomic>

#include "platform/smtp_client.h"

namespace obx {

// SmtpClient on libcurl: STARTTLS whenever the server offers it (the certificate is
// checked then), AUTH LOGIN when asked for. One handle per message, any thread.
class CurlSmtpClient : public SmtpClient {
public:
    CurlSmtpClient();
    SmtpResult Send(const SmtpOptions& options, const std::string& envelopeFrom,
                    const std::vector<std::string>& envelopeTo,
                    const std::string& message) override;

    // Ends the send in progress within a second and fails every later one. Any thread.
    void Abort() { aborted_ = true; }

private:
    std::atomic<bool> aborted_{false};
};

}  // namespace obx
