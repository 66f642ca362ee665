/*
 * Makes each HTTP request on a fresh libcurl easy handle configured from HttpOptions. OnWrite
 * collects the body into a Transfer up to the cap, and OnProgress ends the transfer on Abort or
 * when no byte has moved for the read time-out. Post and Get both go to Perform, which differ only
 * in whether a body is given. Afterwards Perform turns libcurl's outcome into an HttpResponse and
 * names the cap or the idle time-out itself, because libcurl reports both as a plain write or
 * callback error.
 */
#include "platform/net/curl_http_client.h"

#include <chrono>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "platform/net/curl_handles.h"

namespace obx {

void CurlGlobalInit() {
    // call_once makes concurrent constructors initialise libcurl exactly once, since
    // curl_global_init itself may not run on two threads at a time.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

using Steady = std::chrono::steady_clock;

// Per-request state shared by both callbacks through their user pointers; it lives on Perform's
// stack for the whole transfer.
struct Transfer {
    std::string body;
    size_t maxBody = 0;
    bool tooLarge = false;
    int idleLimitMs = 0;
    // The idle clock starts when the Transfer is made, so the connection phase counts as idle time
    // too.
    Steady::time_point lastActivity = Steady::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;
    bool idleExpired = false;
    const std::atomic<bool>* aborted = nullptr;
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Comparing with the room left avoids an overflowing sum; body never grows past maxBody. With
    // maxBody 65536, 65000 bytes held and a 1000-byte chunk, the room is 536, so the chunk is
    // refused.
    if (n > t->maxBody - t->body.size()) {
        t->tooLarge = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    t->body.append(data, n);
    return n;
}

// The read time-out: how long no byte may move before the request is given up.
int OnProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (t->aborted->load())
        return 1;
    const auto now = Steady::now();
    // Any change of either counter is activity and restarts the idle clock.
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = now;
        return 0;
    }
    // With readTimeoutMs 5000, more than 5 s without a counter change ends the transfer. libcurl
    // calls this about once a second even while idle, so an abort or time-out lands within about a
    // second.
    if (t->idleLimitMs > 0 && now - t->lastActivity > std::chrono::milliseconds(t->idleLimitMs)) {
        t->idleExpired = true;
        return 1;
    }
    return 0;
}

}  // namespace

CurlHttpClient::CurlHttpClient() {
    CurlGlobalInit();
}

HttpResponse CurlHttpClient::Post(const HttpOptions& options, const std::string& url,
                                  const std::string& body) {
    return Perform(options, url, &body);
}

HttpResponse CurlHttpClient::Get(const HttpOptions& options, const std::string& url) {
    return Perform(options, url, nullptr);
}

HttpResponse CurlHttpClient::Perform(const HttpOptions& options, const std::string& url,
                                     const std::string* body) {
    HttpResponse response;
    if (aborted_) {
        response.error = "shutting down";
        return response;
    }
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) {
        response.error = "cannot create an HTTP handle";
        return response;
    }
    CURL* h = handle.get();
    // Zeroed so that errbuf[0] shows whether libcurl wrote a message.
    char errbuf[CURL_ERROR_SIZE] = {};
    Transfer transfer;
    transfer.idleLimitMs = options.readTimeoutMs;
    transfer.maxBody = options.maxBodyBytes;
    transfer.aborted = &aborted_;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // The address may come from the environment: never let it reach files or other schemes.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which a multi-threaded program needs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Without this libcurl never calls OnProgress, and neither Abort nor the read time-out would
    // work.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                     options.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

    curl_slist* raw = nullptr;
    for (const auto& [name, value] : options.headers) {
        raw = curl_slist_append(raw, (name + ": " + value).c_str());
    }
    // The service answers the body at once; no "100 Continue" round trip.
    raw = curl_slist_append(raw, "Expect:");
    std::unique_ptr<curl_slist, SlistFree> headers(raw);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

    if (body) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // An explicit size sends the body byte for byte, zero bytes included; libcurl reads the
        // caller's string in place, which outlives the perform call.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body->data());
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }

    if (options.proxyHost.empty()) {
        // An empty proxy also overrides http_proxy and friends from the environment.
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else {
        curl_easy_setopt(h, CURLOPT_PROXY, options.proxyHost.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPORT, static_cast<long>(options.proxyPort));
        curl_easy_setopt(h, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        if (options.proxyBasicAuth) {
            curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, options.proxyUser.c_str());
            curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, options.proxyPass.c_str());
        }
    }

    // The connect limit is the smaller of both limits that are set: read 10000 and total 4000 give
    // 4000; read 0 and total 30000 give 30000; both 0 set none.
    long connectMs = options.readTimeoutMs;
    if (options.totalTimeoutMs > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs));
        if (connectMs == 0 || options.totalTimeoutMs < connectMs) {
            connectMs = options.totalTimeoutMs;
        }
    }
    if (connectMs > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
    }

    const CURLcode rc = curl_easy_perform(h);
    long status = 0;
    // The status stays 0 when no answer came.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectTime);
    response.status = static_cast<int>(status);
    // Counts as connected when a connect time was measured or any status arrived.
    response.connected = connectTime > 0 || status != 0;
    // The body is kept on failure too, cut at the cap when it was too large.
    response.body = std::move(transfer.body);
    if (rc != CURLE_OK) {
        // These flags are checked first because libcurl reports those cases only as a write error
        // or a callback abort.
        if (transfer.tooLarge) {
            response.tooLarge = true;
            response.error = "answer larger than " + std::to_string(options.maxBodyBytes) + " bytes";
        } else if (transfer.idleExpired) {
            response.error = "read time-out";
        } else {
            response.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        }
    }
    return response;
}

}  // namespace obx
