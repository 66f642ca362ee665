#pragma once

#include "platform/http_client.h"

namespace obx {

// Once per process, before the first transfer (safe to call from any thread, any number
// of times).
void CurlGlobalInit();

// HttpClient on libcurl's easy interface: one handle per request, so any thread may use it.
class CurlHttpClient : public HttpClient {
public:
    CurlHttpClient();
    HttpResponse Post(const HttpOptions& options, const std::string& url,
                      const std::string& body) override;
    HttpResponse Get(const HttpOptions& options, const std::string& url) override;

private:
    HttpResponse Perform(const HttpOptions& options, const std::string& url,
                         const std::string* body);
};

}  // namespace obx
