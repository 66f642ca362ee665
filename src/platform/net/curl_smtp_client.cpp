/*
 * Sends one message per call over SMTP on a fresh libcurl easy handle. It builds an smtp URL from
 * host and port, sets the envelope sender and recipients in angle brackets, and streams the
 * message from memory through OnRead. Abort's flag is polled by the shared AbortWhenAsked progress
 * callback. Success is libcurl's CURLE_OK; a failure carries libcurl's error buffer or the text of
 * its code.
 */
#include "platform/net/curl_smtp_client.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "platform/net/curl_handles.h"

#include "platform/net/curl_http_client.h"

namespace obx {

namespace {

// A read cursor over the caller's message, which outlives the perform call.
struct Upload {
    const std::string* data;
    size_t offset = 0;
};

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
    auto* u = static_cast<Upload*>(user);
    // Copies at most the room libcurl offers; 0 at the end finishes the upload. A 10000-byte
    // message with a 4096-byte buffer gives 4096, 4096, 1808, 0.
    const size_t n = std::min(size * count, u->data->size() - u->offset);
    std::memcpy(buffer, u->data->data() + u->offset, n);
    u->offset += n;
    return n;
}

}  // namespace

CurlSmtpClient::CurlSmtpClient() {
    CurlGlobalInit();
}

SmtpResult CurlSmtpClient::Send(const SmtpOptions& options, const std::string& envelopeFrom,
                                const std::vector<std::string>& envelopeTo,
                                const std::string& message) {
    SmtpResult result;
    // Checked before any handle is made.
    if (envelopeTo.empty()) {
        result.error = "no recipient";
        return result;
    }
    if (aborted_) {
        result.error = "shutting down";
        return result;
    }
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) {
        result.error = "cannot create an SMTP handle";
        return result;
    }
    CURL* h = handle.get();
    char errbuf[CURL_ERROR_SIZE] = {};

    std::string host = options.host;
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    const std::string url = "smtp://" + host + ":" + std::to_string(options.port);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    // Upgrade whenever offered, so a password crosses in clear only where nothing else exists.
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
    if (options.authLogin) {
        curl_easy_setopt(h, CURLOPT_USERNAME, options.user.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, options.pass.c_str());
        // Limits libcurl to the LOGIN mechanism instead of letting it pick one.
        curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    if (options.connectTimeoutMs > 0) {
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    }
    if (options.totalTimeoutMs > 0) {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs));
    }

    const std::string from = "<" + envelopeFrom + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    curl_slist* raw = nullptr;
    for (const auto& to : envelopeTo) {
        raw = curl_slist_append(raw, ("<" + to + ">").c_str());
    }
    std::unique_ptr<curl_slist, SlistFree> rcpt(raw);
    // The recipient list must stay alive until the perform call returns; rcpt frees it on every
    // path out.
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());

    // Without this libcurl never calls AbortWhenAsked, and Abort could not end a send.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortWhenAsked);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &aborted_);

    Upload upload{&message};
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // Telling libcurl the size up front lets it know when the upload is done.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK) {
        result.ok = true;
    } else {
        result.error = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return result;
}

}  // namespace obx
