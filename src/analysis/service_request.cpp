/*
 * Assembles what the service conversations share: the base address from the environment, the build
 * text, fixed client options per caller, and the per-settings time-out, proxy and Connection
 * header. FormatCount fills a label template with a number.
 */
#include "analysis/service_request.h"

#include <algorithm>
#include <cstdlib>

namespace obx {

std::string ServiceBaseUrl() {
    // A reserved name: without a configured service every request fails at once.
    std::string url = "http://obx-service.invalid";
    // An empty OBX_SERVICE_URL counts as unset, as in ServiceConfigured.
    if (const char* env = std::getenv("OBX_SERVICE_URL"); env && *env) {
        url = env;
    }
    while (!url.empty() && url.back() == '/') {
        url.pop_back();
    }
    return url;
}

bool ServiceConfigured() {
    const char* env = std::getenv("OBX_SERVICE_URL");
    return env && *env;
}

std::string BuildText() {
#ifdef OBX_VERSION
    return OBX_VERSION;
#else
    return "Not Found";
#endif
}

HttpOptions ServiceHttpOptions(const std::string& userAgent) {
    HttpOptions http;
    http.userAgent = userAgent;
    http.headers = {{"Content-Type", "text/html"}, {"Accept", "text/html, */*"}};
    return http;
}

HttpOptions RulesHttpOptions() {
    HttpOptions http = ServiceHttpOptions(kAgentRules);
    http.headers.emplace_back("Cache-Control", "no-cache");
    http.http10 = true;
    http.maxBodyBytes = kMaxRulesAnswer;
    return http;
}

void ConfigureHTTP(HttpOptions& http, const Settings& sets) {
    // A negative HTTPTimeOut is clamped to 0, which RuleUpdater treats as "use its default bound".
    http.readTimeoutMs = std::max(0, sets.HTTPTimeOut);
    if (sets.PROXYUse) {
        http.proxyHost = sets.PROXYServer;
        http.proxyPort = sets.PROXYPort;
        http.proxyBasicAuth = sets.PROXYAuth;
        // User and password are passed only when authentication is on; otherwise they are emptied.
        http.proxyUser = sets.PROXYAuth ? sets.PROXYUser : std::string();
        http.proxyPass = sets.PROXYAuth ? sets.PROXYPass : std::string();
    } else {
        http.proxyHost.clear();
        http.proxyPort = 0;
        http.proxyBasicAuth = false;
        http.proxyUser.clear();
        http.proxyPass.clear();
    }
    // An existing Connection header is overwritten rather than joined by a second one.
    auto it = std::find_if(http.headers.begin(), http.headers.end(),
                           [](const auto& h) { return h.first == "Connection"; });
    if (it == http.headers.end()) {
        http.headers.emplace_back("Connection", "Closed");
    } else {
        it->second = "Closed";
    }
}

std::string FormatCount(const std::string& templ, int n) {
    std::string out = templ;
    // Only the first "%d" is replaced; a template without one comes back unchanged.
    if (const size_t p = out.find("%d"); p != std::string::npos) {
        out.replace(p, 2, std::to_string(n));
    }
    return out;
}

}  // namespace obx
