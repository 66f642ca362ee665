#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/name_value_list.h"
#include "core/check/upstream.h"
#include "platform/cp1251.h"
#include "platform/text_file.h"

namespace obx::test {

// An upstream that serves headers from a table and records every command. TOP answers
// come in the order sent, as on a real connection.
class RecordingUpstream : public CheckUpstream {
public:
    std::map<int, Lines> headers;
    std::vector<std::string> sent;
    bool refuseDele = false;
    bool failNoop = false;
    bool pipelining = false;
    std::set<int> refuseTop;
    // The connection closes while this TOP is answered (its answer and those after it
    // are lost), once each.
    std::set<int> dropAtTop;
    // Runs at every EnsureConnected: a test makes the connection come back here (and
    // renumber the lists), or throws for a server that is gone.
    std::function<void()> onEnsure;
    // Runs as each TOP answer is read.
    std::function<void()> onReadTop;
    std::deque<int> inFlight;
    size_t mostInFlight = 0;
    bool live = true;

    void EnsureConnected() override {
        if (!live) {
            sent.push_back("reconnect");
            live = true;
        }
        if (onEnsure) onEnsure();
    }
    bool Pipelining() override { return pipelining; }
    void SendTops(const std::vector<int>& numbers) override {
        if (!live) throw std::runtime_error("Not connected");
        for (const int n : numbers) {
            sent.push_back("TOP " + std::to_string(n) + " 0");
            inFlight.push_back(n);
        }
        mostInFlight = std::max(mostInFlight, inFlight.size());
    }
    Lines ReadTop(int expected) override {
        if (onReadTop) onReadTop();
        if (!live || inFlight.empty()) throw std::runtime_error("Not connected");
        const int n = inFlight.front();
        inFlight.pop_front();
        if (n != expected) throw std::logic_error("answers read out of order");
        if (dropAtTop.erase(n) > 0) {
            live = false;
            inFlight.clear();
            throw std::runtime_error("Connection closed by server");
        }
        if (refuseTop.contains(n) || !headers.contains(n)) {
            throw std::runtime_error("-ERR no such message");
        }
        return headers.at(n);
    }
    bool Live() override { return live; }
    void Noop() override {
        sent.push_back("NOOP");
        if (failNoop) throw std::runtime_error("Not connected");
    }
    void Dele(const std::string& number) override {
        sent.push_back("DELE " + number);
        if (refuseDele) {
            throw std::runtime_error("-ERR refused");
        }
    }
    int Count(const std::string& prefix) const {
        int c = 0;
        for (const auto& s : sent) c += s.rfind(prefix, 0) == 0 ? 1 : 0;
        return c;
    }
};

// A stand-in for the header model: "Name: value" -> "name=value", plus the sender keys
// the lists look at.
inline NameValueList SimpleValues(const Lines& header) {
    Lines v;
    std::string from, rp;
    for (const auto& h : header) {
        const size_t p = h.find(": ");
        if (p == std::string::npos) continue;
        const std::string key = AnsiLowerCase(h.substr(0, p));
        const std::string value = h.substr(p + 2);
        v.push_back(key + "=" + value);
        if (key == "from") from = AnsiLowerCase(value);
        if (key == "return-path") rp = AnsiLowerCase(value);
        if (key == "subject") v.push_back("original-subject=" + value);
    }
    if (!from.empty()) v.push_back("from-address=" + from);
    v.push_back("qv-email=|" + from + "|" + rp + "||");
    return NameValueList(v);
}

// Rule stand-in: "key:value" matches when the message's key holds exactly value.
inline bool SimpleCheckLog(std::string_view expr, const NameValueList& values) {
    const size_t p = expr.find(':');
    const std::string key(expr.substr(0, p));
    const std::string want(expr.substr(p + 1));
    for (const auto& l : values.lines()) {
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1) == want;
    }
    return false;
}

}  // namespace obx::test
