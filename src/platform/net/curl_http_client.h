#pragma once

#include <atomic>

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

    // Ends the request in progress within a second and fails every later one: at
    // shutdown nothing may wait on a silent service. Any thread.
    void Abort() { aborted_ = true; }

private:
    std::atomic<bool> aborted_{false};
    HttpResponse Perform(const HttpOptions& options, const std::string& url,
                         const std::string* body);
};

}  // namespace obx
