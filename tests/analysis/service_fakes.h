/*
 * Test doubles for the HTTP and SMTP clients. RecordingHttpClient records each Post or Get with
 * its options, URL and body, and hands back the next scripted response; once the script is empty
 * it returns an error response. RecordingSmtpClient records each mail and succeeds or fails
 * according to its succeed flag. Tests queue answers before running the code under test and
 * inspect the records afterwards.
 */
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/smtp_client.h"

namespace obx::test {

// Records every request and answers from a script (a failed transfer when it runs out).
class RecordingHttpClient : public HttpClient {
public:
    struct Request {
        std::string method;
        HttpOptions options;
        std::string url;
        std::string body;
    };

    // Scripts a reply from a reachable server; the status defaults to 200 but any code can be
    // given.
    void Answer(std::string body, int status = 200) {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        r.connected = true;
        script.push_back(std::move(r));
    }
    // Scripts a transfer that never got a reply: only the error is set, and connected stays at its
    // default.
    void Fail(std::string error = "Could not resolve host") {
        HttpResponse r;
        r.error = std::move(error);
        script.push_back(std::move(r));
    }

    HttpResponse Post(const HttpOptions& options, const std::string& url,
                      const std::string& body) override {
        return Take({"POST", options, url, body});
    }
    HttpResponse Get(const HttpOptions& options, const std::string& url) override {
        return Take({"GET", options, url, {}});
    }

    std::deque<HttpResponse> script;
    std::vector<Request> requests;
    std::mutex mutex;

private:
    // Under the mutex, so posts from concurrent threads are recorded and answered one at a time,
    // each taking a different scripted reply.
    HttpResponse Take(Request request) {
        std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
        if (script.empty()) {
            HttpResponse r;
            r.error = "no scripted answer";
            return r;
        }
        HttpResponse r = script.front();
        script.pop_front();
        return r;
    }
};

class RecordingSmtpClient : public SmtpClient {
public:
    struct Mail {
        SmtpOptions options;
        std::string from;
        std::vector<std::string> to;
        std::string message;
    };
    SmtpResult Send(const SmtpOptions& options, const std::string& from,
                    const std::vector<std::string>& to, const std::string& message) override {
        mails.push_back({options, from, to, message});
        SmtpResult r;
        // A failure also carries a server-style error text for the caller to report.
        r.ok = succeed;
        if (!succeed) r.error = "535 authentication failed";
        return r;
    }
    bool succeed = true;
    std::vector<Mail> mails;
};

}  // namespace obx::test
