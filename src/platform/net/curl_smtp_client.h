#pragma once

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
};

}  // namespace obx
