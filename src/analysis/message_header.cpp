#include "analysis/message_header.h"

#include <algorithm>
#include <fstream>
#include <unordered_map>
#include <vector>

#include "analysis/header_decoder.h"
#include "analysis/text_util.h"
#include "platform/cp1251.h"

namespace obx {
namespace {

constexpr auto npos = std::string::npos;

void RemoveChar(std::string& s, char c) { std::erase(s, c); }

void TrimBlanks(std::string& s) {
    const size_t last = s.find_last_not_of(' ');
    if (last == npos) {
        s.clear();
        return;
    }
    s.resize(last + 1);
    s.erase(0, s.find_first_not_of(' '));
}

void TrimRightBlanks(std::string& s) {
    const size_t last = s.find_last_not_of(' ');
    s.resize(last == npos ? 0 : last + 1);
}

// Keeps the text after the first c, if there is one.
void KeepAfter(std::string& s, char c) {
    const size_t p = s.find(c);
    if (p != npos) s.erase(0, p + 1);
}

// Keeps the text before the first c, if there is one.
void KeepBefore(std::string& s, char c) {
    const size_t p = s.find(c);
    if (p != npos) s.resize(p);
}

// Field names: ASCII letters only.
void LowerAsciiInPlace(std::string& s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
}

// The text between the first and the second double quote (to the end without a second).
std::string DisplayName(std::string name) {
    if (!name.empty() && name.find('"') != npos) {
        KeepAfter(name, '"');
        KeepBefore(name, '"');
    }
    return name;
}

}  // namespace

void MessageHeader::AddHeaderLine(std::string_view line) {
    // Tabs count as blanks, trailing blanks go.
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    line = line.substr(0, end);
    std::string* target;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // A folded continuation; one with nothing before it is dropped.
        if (used_ == 0) return;
        target = &header_[used_ - 1];
    } else {
        // The strings of an earlier header are reused: parsing allocates only for growth.
        if (used_ == header_.size()) header_.emplace_back();
        target = &header_[used_++];
        target->clear();
    }
    // Copied with tabs made blanks, in one pass.
    const size_t from = target->size();
    target->resize(from + line.size());
    char* out = target->data() + from;
    for (size_t i = 0; i < line.size(); ++i) out[i] = line[i] == '\t' ? ' ' : line[i];
}

void MessageHeader::LoadFromFile(const std::filesystem::path& path) {
    values_.Clear();
    if (!path.empty()) {
        header_.clear();
        used_ = 0;
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        std::streambuf* buf = in.rdbuf();
        std::string line;
        // A header that never ends (a file with no line break at all) is read no further.
        size_t left = kMaxHeaderBytes;
        for (;;) {
            // One line, ended by CR LF, LF or CR; the body is never read.
            line.clear();
            bool got = false;
            int ch;
            while (left > 0 && (ch = buf->sbumpc()) != std::char_traits<char>::eof()) {
                --left;
                got = true;
                if (ch == '\n') break;
                if (ch == '\r') {
                    if (buf->sgetc() == '\n') buf->sbumpc();
                    break;
                }
                line += static_cast<char>(ch);
            }
            if (!got) break;
            if (line.empty()) {
                if (used_ == 0) continue;  // blank lines before the header
                break;
            }
            AddHeaderLine(line);
        }
        header_.resize(used_);
    }
    Derive();
}

void MessageHeader::LoadFromValue(const Lines& lines) {
    // The lines are rewritten in place while read: its own header is read from a copy.
    if (&lines == &header_) {
        const Lines copy = lines;
        LoadFromValue(copy);
        return;
    }
    values_.Clear();
    used_ = 0;
    for (const auto& line : lines) {
        if (line.empty()) break;
        AddHeaderLine(line);
    }
    header_.resize(used_);
    Derive();
}

namespace {

// Runs a text function over all of Values (joined by line breaks) and splits the result
// into lines again, so that a value that gained a line break becomes several lines.
template <typename Fn>
void TransformValuesText(NameValueList& values, Fn fn) {
    const bool brokenLine = values.AnyLineBreak();
    std::string text = values.Text();
    bool changed = false;
    std::string result = fn(text, changed);
    if (changed || brokenLine) values.SetText(result);
}

void DecodeValues(NameValueList& values) {
    // Decoding works on all lines joined: a word may close on a later line, and each word
    // decoded is replaced wherever it occurs. Every such place lies between the first line
    // with "=?" and the last line with "=?" or "?=", so only those are joined.
    size_t first = npos, last = 0;
    const bool anyBreak = values.AnyLineBreak();
    // No encoded word starts anywhere: nothing to decode.
    if (!anyBreak && !values.AnyLineHolds("=?")) return;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string_view l = values.Line(i);
        if (anyBreak && HasLineBreak(l)) {
            // A line that would become several: the whole text, split again.
            TransformValuesText(values, [](const std::string& text, bool& changed) {
                if (text.find("=?") == npos) return text;
                std::string out = Decoder(text);
                changed = out != text;
                return out;
            });
            return;
        }
        if (l.find('?') == npos) continue;
        if (l.find("=?") != npos) {
            if (first == npos) first = i;
            last = i;
        } else if (first != npos && l.find("?=") != npos) {
            last = i;
        }
    }
    if (first == npos) return;
    std::string span;
    for (size_t i = first; i <= last; ++i) span.append(values.Line(i)).append("\r\n");
    std::string out = Decoder(span);
    if (out == span) return;
    values.ReplaceLines(first, last + 1, SplitLines(out));
}

void SplitAddress(NameValueList& values, const std::string& value, const char* addressKey,
                  const char* domainKey, const char* localKey, std::string& name) {
    const size_t lt = value.find('<');
    // The name part is what remains once the address part (from the first "<") is removed.
    std::string address = lt == npos ? value : value.substr(lt);
    name = lt == npos ? std::string() : value.substr(0, lt);
    KeepAfter(address, '<');
    KeepBefore(address, '>');
    address = AnsiLowerCase(address);
    values.Append(addressKey, address);
    const size_t at = address.find('@');
    if (at != npos) {
        values.Append(domainKey, std::string_view(address).substr(at + 1));
        values.Append(localKey, std::string_view(address).substr(0, at));
    }
    name = DisplayName(std::move(name));
}

// Cuts a value to the address between "<" and ">", where these occur, and sets it back.
void CutToAddress(NameValueList& values, const char* key) {
    std::string v = values.Value(key);
    if (v.empty()) return;
    KeepAfter(v, '<');
    KeepBefore(v, '>');
    values.Set(key, v);
}

// The keys of the field visit, indexed by name, so that a field costs the same however
// many distinct names came before it (a hostile header can carry 100 000 of them). Acts
// as Find, Set and Append of a NameValueList that starts empty. Lines and names live in
// one block each and the lines of a name are chained, so a field allocates nothing once
// the buffers have grown (one FieldKeys per thread is reused).
class FieldKeys {
public:
    void Reset() {
        // A hostile header's buffers are not kept for the life of the thread.
        if (text_.capacity() > kKeepBytes || named_.size() > kScanNames) *this = FieldKeys();
        text_.clear();
        lines_.clear();
        removed_.clear();
        next_.clear();
        names_.clear();
        named_.clear();
        byHash_.clear();
    }

    // The value of the first line named key; false when there is none.
    bool Find(std::string_view key, std::string_view& value) {
        const Named* n = Lookup(key);
        if (!n || n->first == kNone)
            return false;
        value = LineAt(n->first).substr(key.size() + 1);
        return true;
    }

    // Gives the first line named key (there is one) the value; an empty value removes it.
    void SetFirst(std::string_view key, std::string_view value) {
        Named& n = *Lookup(key);
        const size_t at = n.first;
        if (value.empty()) {
            removed_[at] = true;
            n.first = next_[at];
            if (n.first == kNone) n.last = kNone;
            return;
        }
        lines_[at] = Store(key, value);
    }

    void Append(std::string_view key, std::string_view value) {
        const Span line = Store(key, value);
        // The name is the text before the first "=", which a key may hold itself.
        const size_t at = lines_.size();
        lines_.push_back(line);
        const std::string_view stored = LineAt(at);
        Named& n = Add(stored.substr(0, stored.find('=')));
        if (n.last == kNone) {
            n.first = at;
        } else {
            next_[n.last] = at;
        }
        n.last = at;
        removed_.push_back(false);
        next_.push_back(kNone);
    }

    // The lines not removed, in order, into to (emptied first).
    void MoveInto(NameValueList& to) const {
        to.Clear();
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (!removed_[i]) {
                const std::string_view line = LineAt(i);
                to.Append(line.substr(0, lines_[i].key), line.substr(lines_[i].key + 1));
            }
        }
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // Past this many names, lookups go through a hash table instead of a scan.
    static constexpr size_t kScanNames = 48;
    static constexpr size_t kKeepBytes = 64 << 10;

    struct Span {
        size_t at = 0, size = 0;  // in text_
        size_t key = 0;           // the key's length (before the "=" added)
    };
    struct Named {
        size_t at = 0, size = 0;  // the lower-case name in names_
        uint64_t hash = 0;        // of that name, compared before the text
        size_t first = kNone;     // its first line not removed, chained through next_
        size_t last = kNone;
    };

    std::string_view LineAt(size_t i) const { return std::string_view(text_).substr(lines_[i].at, lines_[i].size); }

    // key "=" value at the end of text_ (neither points into text_).
    Span Store(std::string_view key, std::string_view value) {
        Span s{text_.size(), key.size() + 1 + value.size(), key.size()};
        text_.append(key).append(1, '=').append(value);
        return s;
    }

    // Names match without regard to case, as the list's lookups do: the lower-case form
    // of name goes to the end of names_ (the caller takes it off again when only looking),
    // and its hash to hash.
    std::string_view Lowered(std::string_view name, uint64_t& hash) {
        const auto& lower = LowerTable();
        const size_t at = names_.size();
        names_.resize(at + name.size());
        char* out = names_.data() + at;
        uint64_t h = 1469598103934665603ULL;
        for (char c : name) {
            const unsigned char l = LowerByte(lower, c);
            *out++ = static_cast<char>(l);
            h ^= l;
            h *= 1099511628211ULL;
        }
        hash = h;
        return std::string_view(names_).substr(at);
    }

    std::string_view NameOf(const Named& n) const { return std::string_view(names_).substr(n.at, n.size); }

    // The entry of a lower-case name, or null.
    Named* Search(std::string_view lowered, uint64_t hash) {
        if (named_.size() <= kScanNames) {
            for (Named& n : named_) {
                if (n.hash == hash && NameOf(n) == lowered)
                    return &n;
            }
            return nullptr;
        }
        if (byHash_.empty()) {
            for (size_t i = 0; i < named_.size(); ++i) byHash_.emplace(named_[i].hash, i);
        }
        const auto [b, e] = byHash_.equal_range(hash);
        for (auto it = b; it != e; ++it) {
            if (NameOf(named_[it->second]) == lowered)
                return &named_[it->second];
        }
        return nullptr;
    }

    Named* Lookup(std::string_view key) {
        // A name never holds "=", so such a key names no line.
        if (key.find('=') != npos)
            return nullptr;
        const size_t mark = names_.size();
        uint64_t hash;
        const std::string_view lowered = Lowered(key, hash);
        Named* n = Search(lowered, hash);
        names_.resize(mark);
        return n;
    }

    Named& Add(std::string_view name) {
        const size_t mark = names_.size();
        uint64_t hash;
        const std::string_view lowered = Lowered(name, hash);
        if (Named* n = Search(lowered, hash)) {
            names_.resize(mark);
            return *n;
        }
        named_.push_back(Named{mark, lowered.size(), hash, kNone, kNone});
        if (!byHash_.empty())
            byHash_.emplace(hash, named_.size() - 1);
        return named_.back();
    }

    std::string text_;
    std::vector<Span> lines_;
    std::vector<bool> removed_;
    std::vector<size_t> next_;
    std::string names_;
    std::vector<Named> named_;
    std::unordered_multimap<uint64_t, size_t> byHash_;  // built once past kScanNames names
};

// Text after marker up to the first ")" after it (to the end without one).
std::string TextToParen(const std::string& s, size_t start) {
    const size_t e = s.find(')', start);
    return s.substr(start, e == npos ? npos : e - start);
}

}  // namespace

void MessageHeader::Derive() {
    if (header_.empty()) return;
    NameValueList& v = values_;

    // Fields to keys; parameter lines appended here are visited too.
    thread_local FieldKeys fields;
    fields.Reset();
    std::string key;  // reused: most names fit the capacity of an earlier one
    for (size_t i = 0; i < header_.size(); ++i) {
        const std::string& line = header_[i];
        const size_t colon = line.find(": ");
        if (colon == npos) continue;
        key.assign(line, 0, colon);
        LowerAsciiInPlace(key);
        if (key == "user-agent" || key == "x-sender") {
            key = "x-mailer";
        } else if (key == "x-originating-ip") {
            key = "ip";
        }
        ReplaceAll(key, "x-original-", "");
        ReplaceAll(key, "x-real-", "");
        std::string_view value = std::string_view(line).substr(colon + 2);
        std::string params;
        bool hasParams = false;
        const size_t semi = value.find("; ");
        if (semi != npos && value.find('=', semi + 2) != npos) {
            hasParams = true;
            params = std::string(value.substr(semi + 2));
            value = value.substr(0, semi);
            ReplaceAll(params, "=", ": ");
        }
        std::string_view existing;
        if (fields.Find(key, existing) && !existing.empty()) {
            fields.SetFirst(key, value);
        } else {
            fields.Append(key, value);
        }
        // Appended last: the push may move the line that value points into.
        if (hasParams) header_.push_back(std::move(params));
    }
    fields.MoveInto(v);

    DecodeValues(v);

    // The oldest hop: the last Received field, without its date part.
    std::string received = v.Value("received");
    const size_t datePart = received.find("; ");
    if (datePart != npos) {
        received.resize(datePart);
        size_t p;
        if ((p = received.find(" for ")) != npos) {
            std::string part = received.substr(p + 5);
            received.resize(p);
            KeepAfter(part, '<');
            KeepBefore(part, '>');
            v.Append("received-for", part);
        }
        if ((p = received.find(" with ")) != npos) {
            v.Append("received-with", std::string_view(received).substr(p + 6));
            received.resize(p);
        }
        if ((p = received.find(" by ")) != npos) {
            std::string part = AnsiLowerCase(std::string_view(received).substr(p + 4));
            received.resize(p);
            const size_t paren = part.find(" (");
            if (paren != npos) part.resize(paren + 1);
            v.Append("received-by", part);
        }
        if ((p = received.find("from ")) != npos) {
            v.Append("received-from", std::string_view(received).substr(p + 5));
        }
    }

    std::string from = v.Value("from");
    if (!from.empty()) {
        std::string name;
        SplitAddress(v, from, "from-address", "from-address-domain", "from-address-name", name);
        v.Append("from-name", name);
    }

    std::string to = v.Value("to");
    if (!to.empty()) {
        const auto commas = std::count(to.begin(), to.end(), ',');
        if (commas > 0) v.Append("to-address-count", std::to_string(commas));
        std::string name;
        SplitAddress(v, to, "to-address", "to-address-domain", "to-address-name", name);
        TrimRightBlanks(name);
        v.Append("to-name", name);
    }

    CutToAddress(v, "return-path");

    // Subject: decoded as written, then normalised for exact matching.
    std::string subject = RusUnicode(v.Value("subject"));
    v.Set("original-subject", subject);
    for (const char* key : {"to", "to-name", "to-address"}) {
        ReplaceAll(subject, v.Value(key), "");
    }
    TrimBlanks(subject);
    for (char& ch : subject) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x40 || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0xBF)) ch = ' ';
    }
    TrimBlanks(subject);
    // A tail after a wide gap is usually a tracking token: drop it.
    if (const size_t gap = subject.rfind("   "); gap != npos) {
        subject.resize(gap);
        TrimBlanks(subject);
    }
    if (subject == "#") subject.clear();
    if (const size_t gap = subject.find("   "); gap != npos) subject.erase(0, gap);
    RemoveChar(subject, ' ');
    subject = AnsiLowerCase(subject);
    v.Set("subject", subject);
    v.Set("new-subject", SMSSubject(subject));

    // Relay details.
    std::string with = v.Value("received-with");
    if (!with.empty()) {
        with = AnsiLowerCase(with);
        const size_t id = with.find(" id ");
        if (id != npos) {
            std::string idText = with.substr(id + 4);
            with.resize(id);
            v.Set("received-with", with);
            v.Append("received-with-id", idText);
        } else {
            v.Set("received-with", with);
        }
    }
    std::string relay = AnsiLowerCase(v.Value("received-from"));
    if (!relay.empty()) {
        size_t p;
        if ((p = relay.find("(helo ")) != npos) {
            const std::string helo = TextToParen(relay, p + 6);
            ReplaceAll(relay, "(helo " + helo + ")", "");
            v.Append("received-from-helo", helo);
        }
        if ((p = relay.find('[')) != npos) {
            const size_t e = relay.find(']', p + 1);
            const std::string ip = relay.substr(p + 1, e == npos ? npos : e - p - 1);
            ReplaceAll(relay, "[" + ip + "]", "");
            v.Append("received-from-ip", ip);
        }
        const size_t paren = relay.find(" (");
        std::string computer = paren == npos ? relay : relay.substr(0, paren);
        ReplaceAll(relay, computer, "");
        RemoveChar(computer, '(');
        RemoveChar(computer, ')');
        RemoveChar(computer, ' ');
        if (!computer.empty()) v.Append("received-from-computer", computer);
        if ((p = relay.find("helo=")) != npos) {
            const std::string helo = TextToParen(relay, p + 5);
            ReplaceAll(relay, "helo=" + helo, "");
            v.Append("received-from-helo", helo);
        }
        ReplaceAll(relay, "verified", "");
        KeepAfter(relay, '(');
        KeepBefore(relay, ')');
        KeepAfter(relay, '(');
        if (relay.find('"') != npos) relay.clear();
        RemoveChar(relay, ' ');
        v.Set("received-from", relay);
    }

    CutToAddress(v, "reply-to");

    // 8-bit Cyrillic headers sent without encoded words.
    if (v.Value("charset").find("koi8-r") != npos) {
        TransformValuesText(v, [](const std::string& text, bool& changed) {
            changed = true;
            return ConvertString(kCodePageKoi8r, kCodePage1251, text);
        });
    }

    DecodeValues(v);
    for (const char* key : {"from-address", "return-path", "reply-to", "sender", "errors-to"}) {
        v.Set(key, AnsiLowerCase(v.Value(key)));
    }

    v.Set("qv-email", "|" + v.Value("from-address") + "|" + v.Value("return-path") + "|" +
                          v.Value("reply-to") + "|");
    v.Sort();
}

}  // namespace obx
