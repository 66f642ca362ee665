#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace obx {

// How one request is made. Whoever talks to a web service fills it once per request.
struct HttpOptions {
    std::string userAgent;
    // Sent as given, in this order ("Content-Type", "Accept", "Connection", ...).
    std::vector<std::pair<std::string, std::string>> headers;
    bool http10 = false;
    // Empty host: no proxy at all (proxy variables of the environment are ignored too).
    std::string proxyHost;
    int proxyPort = 0;
    bool proxyBasicAuth = false;
    std::string proxyUser;
    std::string proxyPass;
    // Longest wait for the connection or for the next bytes; 0 = no limit.
    int readTimeoutMs = 0;
    // Bound of the whole request from connect to the last byte; 0 = no limit.
    int totalTimeoutMs = 0;
    // The longest answer body taken: a longer one ends the request (tooLarge), so an
    // answer that never ends costs no more memory than this.
    size_t maxBodyBytes = 64 * 1024;
};

struct HttpResponse {
    int status = 0;  // 0 when no answer came
    std::string body;
    std::string error;       // empty when the transfer itself worked
    bool connected = false;  // a connection to the server (or proxy) was made
    bool tooLarge = false;   // the body went past options.maxBodyBytes (body is cut there)

    // A usable answer: the transfer worked and the status is 2xx.
    bool Succeeded() const { return error.empty() && status >= 200 && status < 300; }
};

// An HTTP client: blocking, each call a request of its own, callable from any thread.
class HttpClient {
public:
    virtual ~HttpClient() = default;
    // POST of a form body (sent byte for byte; the content type comes from options.headers).
    virtual HttpResponse Post(const HttpOptions& options, const std::string& url,
                              const std::string& body) = 0;
    virtual HttpResponse Get(const HttpOptions& options, const std::string& url) = 0;
};

}  // namespace obx
