#pragma once

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/name_value_list.h"
#include "check/mailbox.h"
#include "check/upstream.h"
#include "platform/cp1251.h"
#include "platform/text_file.h"

namespace obx::test {

// An upstream that serves headers from a table and records every command. Answers are
// lines on one stream, read in the order they were sent, as on a real connection; a test
// can make the server get them wrong (rewrite) to see that no header lands on another
// message.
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
    // What the server sends for a command, given the right answer's lines: a faulty server
    // repeats, leaves out or adds answers, or answers for another message. Whatever it adds
    // comes late, after any look at the connection between commands.
    std::function<Lines(const std::string& command, Lines answer)> rewrite;
    // Runs at every EnsureConnected: a test makes the connection come back here (and
    // renumber the lists), or throws for a server that is gone.
    std::function<void()> onEnsure;
    // Runs as each TOP answer is read.
    std::function<void()> onReadTop;
    size_t mostInFlight = 0;  // TOP commands sent and not read, at most
    bool live = true;

    void EnsureConnected() override {
        if (!live) {
            sent.push_back("reconnect");
            live = true;
        }
        if (onEnsure) onEnsure();
    }
    bool Pipelining() override { return pipelining; }
    void Send(const std::vector<std::string>& commands) override {
        if (!live) throw std::runtime_error("Not connected");
        for (const std::string& c : commands) {
            sent.push_back(c);
            asked_.push_back(c);
            Lines answer = Answer(c);
            if (rewrite) answer = rewrite(c, std::move(answer));
            wire_.insert(wire_.end(), answer.begin(), answer.end());
        }
        size_t tops = 0;
        for (const auto& c : asked_) tops += c.rfind("TOP ", 0) == 0 ? 1 : 0;
        mostInFlight = std::max(mostInFlight, tops);
    }
    std::string ReadStatus() override {
        Next("UIDL ");
        return Line();
    }
    Lines ReadTop(int expected) override {
        if (onReadTop) onReadTop();
        Next("TOP " + std::to_string(expected) + " 0");
        const std::string status = Line();
        if (status.substr(0, status.find(' ')) != "+OK") {
            if (status.rfind("-ERR", 0) != 0) Drop();
            throw std::runtime_error(status);
        }
        Lines header;
        for (std::string l = Line(); l != "."; l = Line()) {
            if (!l.empty()) header.push_back(l[0] == '.' ? l.substr(1) : l);
        }
        return header;
    }
    bool Live() override { return live; }
    void Close() override {
        sent.push_back("close");
        Drop();
    }
    void Noop() override {
        sent.push_back("NOOP");
        if (failNoop) throw std::runtime_error("Not connected");
        if (live) wire_.push_back("+OK");
        if (!wire_.empty()) wire_.pop_front();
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
    // The commands sent that begin with prefix, in order.
    std::vector<std::string> Sent(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& s : sent) {
            if (s.rfind(prefix, 0) == 0) out.push_back(s);
        }
        return out;
    }
    // The right answer of the command, as lines on the wire.
    Lines Answer(const std::string& command) {
        const int n = std::atoi(command.substr(command.find(' ') + 1).c_str());
        if (command.rfind("UIDL ", 0) == 0) {
            const std::string number = std::to_string(n);
            if (listing) {
                for (const auto& l : *listing) {
                    if (l.rfind(number + " ", 0) == 0) return {"+OK " + l};
                }
                return {"-ERR no such message"};
            }
            return {"+OK " + number + " U" + number};
        }
        if (dropAtTop.contains(n)) return {kDrop + std::to_string(n)};
        if (refuseTop.contains(n) || !headers.contains(n)) return {"-ERR no such message"};
        Lines answer{"+OK"};
        for (const auto& l : headers.at(n)) answer.push_back(l.empty() || l[0] != '.' ? l : "." + l);
        answer.push_back(".");
        return answer;
    }
    // The server's numbers and ids as "n id" lines (the session's listing, renumbered
    // with it); unset, message n is "Un".
    const Lines* listing = nullptr;

private:
    static constexpr const char* kDrop = "\x01drop";
    std::deque<std::string> wire_;   // lines sent by the server, not read yet
    std::deque<std::string> asked_;  // commands whose answer is not read yet

    // The check reads the answers in the order it sent the commands.
    void Next(const std::string& want) {
        if (!live) throw std::runtime_error("Not connected");
        if (asked_.empty() || asked_.front().rfind(want, 0) != 0)
            throw std::logic_error("answers read out of order");
        asked_.pop_front();
    }
    // The next line, or the time-out of a server that has nothing more to say.
    std::string Line() {
        if (wire_.empty()) {
            Drop();
            throw std::runtime_error("Read timed out");
        }
        std::string l = std::move(wire_.front());
        wire_.pop_front();
        if (l.rfind(kDrop, 0) == 0) {
            dropAtTop.erase(std::atoi(l.c_str() + std::string(kDrop).size()));
            Drop();
            throw std::runtime_error("Connection closed by server");
        }
        return l;
    }
    void Drop() {
        live = false;
        wire_.clear();
        asked_.clear();
    }
};

// The client's view of a mailbox as the listings would give it: "number id" and
// "number size" per message (the number 0 once the message has left the server).
inline Lines ClientUidl(const Mailbox& box) {
    Lines out;
    for (int k = 1; k <= box.Count(); ++k)
        out.push_back(std::to_string(box.Client(k)->number) + " " + box.Client(k)->id);
    return out;
}
inline Lines ClientSizes(const Mailbox& box) {
    Lines out;
    for (int k = 1; k <= box.Count(); ++k)
        out.push_back(std::to_string(box.Client(k)->number) + " " + box.Client(k)->size);
    return out;
}
// The upstream numbers of the messages passed in this login, in listing order.
inline Lines PassedNumbers(const Mailbox& box) {
    Lines out;
    for (const MailRecord& r : box.Records()) {
        if (r.shown && r.number > 0 && r.state == MessageState::Passed)
            out.push_back(std::to_string(r.number));
    }
    return out;
}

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
