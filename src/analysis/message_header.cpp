#include "analysis/message_header.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "analysis/header_decoder.h"
#include "analysis/text_util.h"
#include "platform/cp1251.h"

namespace obx {
namespace {

constexpr auto npos = std::string_view::npos;

// The text after the first c; all of s without one.
std::string_view AfterFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == npos ? s : s.substr(p + 1);
}

// The text before the first c; all of s without one.
std::string_view BeforeFirst(std::string_view s, char c) {
    const size_t p = s.find(c);
    return p == npos ? s : s.substr(0, p);
}

// What an address field holds between "<" and ">", where these occur.
std::string_view AddressPart(std::string_view s) { return BeforeFirst(AfterFirst(s, '<'), '>'); }

std::string_view TrimRightBlanks(std::string_view s) {
    const size_t last = s.find_last_not_of(' ');
    return s.substr(0, last == npos ? 0 : last + 1);
}

void TrimBlanks(std::string& s) {
    const size_t last = s.find_last_not_of(' ');
    if (last == npos) {
        s.clear();
        return;
    }
    s.resize(last + 1);
    s.erase(0, s.find_first_not_of(' '));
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

// What the field visit needs to know of a name, found while it is lowered.
struct NameFacts {
    bool ascii = true;  // no byte beyond ASCII
    size_t eq = npos;   // its first "="
    bool x = false;     // holds an "x" (after lowering)
};

// Lowers the ASCII letters of the n bytes of a field's name at p (field names are keyed so).
NameFacts LowerName(char* const p, const size_t n) {
    NameFacts f;
    uint64_t all = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = words::LowerAscii(words::Load(p + i));
        all |= w;
        words::Store(p + i, w);
        if (f.eq == npos) {
            if (const unsigned e = words::Find(w, '='); e < 8) f.eq = i + e;
        }
        f.x |= words::Find(w, 'x') < 8;
    }
    for (; i < n; ++i) {
        char c = p[i];
        if (c >= 'A' && c <= 'Z') p[i] = c = static_cast<char>(c + 32);
        all |= static_cast<unsigned char>(c);
        if (c == '=' && f.eq == npos) f.eq = i;
        f.x |= c == 'x';
    }
    f.ascii = (all & words::kHigh) == 0;
    return f;
}

// Where a field's name ends: its first ": ", or npos. Names are short: eight bytes a step
// cost less than setting up a library search.
size_t NameEnd(std::string_view line) {
    size_t i = 0;
    // Whole steps while the byte after the last one is there to be looked at.
    for (; i + 9 <= line.size(); i += 8) {
        uint64_t w = words::Load(line.data() + i);
        for (unsigned e = words::Find(w, ':'); e < 8; e = words::Find(w, ':')) {
            if (line[i + e + 1] == ' ') return i + e;
            w ^= uint64_t{':' ^ '.'} << (8 * e);  // that colon looked at: step past it
        }
    }
    for (; i + 1 < line.size(); ++i) {
        if (line[i] == ':' && line[i + 1] == ' ') return i;
    }
    return npos;
}

// The first a followed by b in s, from from on, or npos: a library search for a, then a
// look at the next byte (cheaper than a search for the pair).
size_t FindPair(std::string_view s, char a, char b, size_t from = 0) {
    while (from < s.size()) {
        const void* p = std::memchr(s.data() + from, a, s.size() - from);
        if (!p) return npos;
        const size_t i = static_cast<size_t>(static_cast<const char*>(p) - s.data());
        if (i + 1 < s.size() && s[i + 1] == b) return i;
        from = i + 1;
    }
    return npos;
}

// Whether s may hold "x-original-" or "x-real-" (most names hold neither: a quick look
// before the search).
bool MayHoldXPrefix(std::string_view s) {
    for (size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] == 'x' && s[i + 1] == '-' && (s[i + 2] == 'o' || s[i + 2] == 'r')) return true;
    }
    return false;
}

// The text between the first and the second double quote (to the end without a second).
std::string_view DisplayName(std::string_view name) {
    if (name.find('"') != npos) name = BeforeFirst(AfterFirst(name, '"'), '"');
    return name;
}

// Text after marker up to the first ")" after it (to the end without one).
std::string_view TextToParen(std::string_view s, size_t start) {
    const size_t e = s.find(')', start);
    return s.substr(start, e == npos ? npos : e - start);
}

// The strings a derivation works in, one set per thread: reused, they stop allocating once
// grown. A view into the list is copied here before the list changes.
struct Scratch {
    std::string key, params, received, part, from, to, address, subject, with, relay, found, pattern, computer, qv;
};

// The keys of the field visit, indexed by name, so that a field costs the same however
// many distinct names came before it (a hostile header can carry 100 000 of them). Acts
// as Find, Set and Append of a NameValueList that starts empty; values stay where they
// are in the header block (as offsets: the block grows by parameter lines meanwhile).
// One per thread, reused: a field allocates nothing once the buffers have grown.
class FieldKeys {
public:
    void Reset() {
        // A hostile header's buffers are not kept for the life of the thread.
        if (keys_.capacity() > kKeepBytes || slots_.size() > kFirstSlots) *this = FieldKeys();
        keys_.clear();
        lines_.clear();
        named_.clear();
        slots_.assign(kFirstSlots, 0);
    }

    // The next field's name, stored as its key with the ASCII letters lowered: every field
    // keeps its key, so it is written where it stays.
    NameFacts TakeKey(std::string_view name) {
        pending_ = keys_.size();
        keys_.append(name);
        return LowerName(keys_.data() + pending_, name.size());
    }
    std::string_view PendingKey() const { return std::string_view(keys_).substr(pending_); }
    // The pending key renamed (key must not point into the store).
    void SetPendingKey(std::string_view key) {
        keys_.resize(pending_);
        keys_.append(key);
    }

    // The pending key with its value ([at, at + size) of the block), as the list would take
    // it: when the first line named key has text after the key's "=", the value replaces it
    // (an empty value removes that line); otherwise the field adds a line.
    void Add(const NameFacts& facts, size_t at, size_t size) {
        const size_t keyAt = pending_, keySize = keys_.size() - pending_;
        // A name never holds "=": such a key finds no line, and its line is named by the
        // text before its first "=".
        uint64_t hash;
        const std::string_view lowered = Lowered(PendingKey().substr(0, facts.eq), facts.ascii, hash);
        Named* n = Search(lowered, hash);
        if (n && facts.eq == npos && n->first != kNone) {
            const Line& first = lines_[n->first];
            if (first.keySize + first.valueSize > keySize) {
                SetFirst(*n, keyAt, keySize, at, size);
                return;
            }
        }
        if (!n) {
            // A plain ASCII name is the start of its key as stored; another is stored lowered.
            size_t nameAt = keyAt;
            if (!facts.ascii) {
                nameAt = keys_.size();
                keys_.append(lowered);
            }
            n = Insert(Named{nameAt, lowered.size(), hash, kNone, kNone});
        }
        const size_t index = lines_.size();
        lines_.push_back(Line{keyAt, keySize, at, size, kNone, false});
        if (n->last == kNone) {
            n->first = index;
        } else {
            lines_[n->last].next = index;
        }
        n->last = index;
    }

    // The lines not removed, in order, into to (emptied first).
    void MoveInto(NameValueList& to, std::string_view block) const {
        to.Clear();
        to.Reserve(keys_.size() + block.size() + lines_.size(), lines_.size() + kDerivedKeys);
        thread_local std::vector<std::pair<std::string_view, std::string_view>> pairs;
        pairs.clear();
        for (const Line& l : lines_) {
            if (!l.removed) pairs.emplace_back(std::string_view(keys_).substr(l.keyAt, l.keySize), block.substr(l.valueAt, l.valueSize));
        }
        to.AppendPairs(pairs);
        // A hostile header's pairs are not kept for the life of the thread.
        if (pairs.capacity() > 4096) pairs = {};
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    // Slots for the names of a usual header; a table grown past them is not kept.
    static constexpr size_t kFirstSlots = 128;
    static constexpr size_t kKeepBytes = 64 << 10;
    // Room for the keys the derivation adds to the fields' lines.
    static constexpr size_t kDerivedKeys = 24;

    struct Line {
        size_t keyAt, keySize;      // in keys_ (as the field spells it, ASCII lowered)
        size_t valueAt, valueSize;  // in the header block
        size_t next;                // the next line of its name
        bool removed;
    };
    struct Named {
        size_t at = 0, size = 0;  // the lower-case name in keys_
        uint64_t hash = 0;        // of that name, compared before the text
        size_t first = kNone;     // its first line not removed, chained through Line::next
        size_t last = kNone;
    };

    void SetFirst(Named& n, size_t keyAt, size_t keySize, size_t at, size_t size) {
        Line& first = lines_[n.first];
        if (size == 0) {
            first.removed = true;
            n.first = first.next;
            if (n.first == kNone) n.last = kNone;
            return;
        }
        // The key as this field spells it.
        first.keyAt = keyAt;
        first.keySize = keySize;
        first.valueAt = at;
        first.valueSize = size;
    }

    // Names match without regard to case, as the list's lookups do. The caller lowered
    // the ASCII letters already, so a plain ASCII name is its own lower-case form; another
    // is lowered into a scratch. Its hash goes to hash.
    std::string_view Lowered(std::string_view name, bool ascii, uint64_t& hash) {
        if (!ascii) {
            const auto& lower = LowerTable();
            lowered_.assign(name);
            for (char& c : lowered_) c = static_cast<char>(LowerByte(lower, c));
            name = lowered_;
        }
        // Eight bytes at a time: names are short, and this runs once a field.
        uint64_t h = 0x9E3779B97F4A7C15ULL ^ name.size();
        size_t i = 0;
        for (; i + 8 <= name.size(); i += 8) {
            h = (h ^ words::Load(name.data() + i)) * 0xFF51AFD7ED558CCDULL;
            h ^= h >> 32;
        }
        h = (h ^ words::LoadPart(name.data() + i, name.size() - i)) * 0xC4CEB9FE1A85EC53ULL;
        hash = h ^ (h >> 29);
        return name;
    }

    std::string_view NameOf(const Named& n) const { return std::string_view(keys_).substr(n.at, n.size); }

    // The entry of a lower-case name, or null.
    Named* Search(std::string_view lowered, uint64_t hash) {
        const size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
            Named& n = named_[slots_[i] - 1];
            if (n.hash == hash && NameOf(n) == lowered) return &n;
        }
        return nullptr;
    }

    Named* Insert(const Named& n) {
        named_.push_back(n);
        // At most half the slots taken, so that a search ends soon at an empty one.
        if (named_.size() * 2 > slots_.size()) {
            slots_.assign(slots_.size() * 2, 0);
            for (size_t i = 0; i < named_.size(); ++i) Place(i);
        } else {
            Place(named_.size() - 1);
        }
        return &named_.back();
    }

    void Place(size_t index) {
        const size_t mask = slots_.size() - 1;
        size_t i = named_[index].hash & mask;
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(index + 1);
    }

    std::string keys_;  // the keys of lines, and the lower-case names not already among them
    size_t pending_ = 0;  // where the key of the field being added starts in keys_
    std::vector<Line> lines_;
    std::string lowered_;  // a name with letters beyond ASCII, lowered
    std::vector<Named> named_;
    // Open addressing by hash: 1 + the index of a name in named_, 0 for a free slot.
    std::vector<uint32_t> slots_ = std::vector<uint32_t>(kFirstSlots, 0);
};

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
    if (values.AnyLineBreak()) {
        // A line that would become several: the whole text, split again.
        TransformValuesText(values, [](const std::string& text, bool& changed) {
            if (text.find("=?") == npos) return text;
            std::string out = Decoder(text);
            changed = out != text;
            return out;
        });
        return;
    }
    // Only lines with a "?" matter; they are few, found by one search of the list (by a
    // look at each line when there are many).
    thread_local std::vector<size_t> marked;
    if (!values.LinesHolding('?', 16, marked)) {
        marked.clear();
        for (size_t i = 0; i < values.size(); ++i) {
            if (values.Line(i).find('?') != npos) marked.push_back(i);
        }
    }
    size_t first = npos, last = 0;
    for (const size_t i : marked) {
        const std::string_view l = values.Line(i);
        if (FindPair(l, '=', '?') != npos) {
            if (first == npos) first = i;
            last = i;
        } else if (first != npos && FindPair(l, '?', '=') != npos) {
            last = i;
        }
    }
    if (marked.capacity() > 4096) marked = {};
    if (first == npos) return;
    std::string span;
    for (size_t i = first; i <= last; ++i) span.append(values.Line(i)).append("\r\n");
    std::string out = Decoder(span);
    if (out == span) return;
    values.ReplaceLines(first, last + 1, SplitLines(out));
}

// Appends the address keys of an address field's value (a stable copy) and returns its
// display name, a view into value.
std::string_view SplitAddress(NameValueList& values, std::string_view value, const char* addressKey,
                              const char* domainKey, const char* localKey, std::string& address) {
    // The name part is what remains once the address part (from the first "<") is removed.
    const size_t lt = value.find('<');
    const std::string_view name = lt == npos ? std::string_view() : value.substr(0, lt);
    address.assign(AddressPart(lt == npos ? value : value.substr(lt)));
    LowerInPlace(address);
    values.Append(addressKey, address);
    const size_t at = address.find('@');
    if (at != npos) {
        values.Append(domainKey, std::string_view(address).substr(at + 1));
        values.Append(localKey, std::string_view(address).substr(0, at));
    }
    return DisplayName(name);
}

// The first line named key: its index (-1: none) and its value, for a SetAt that
// follows before the list loses a line.
int FindAt(const NameValueList& values, std::string_view key, std::string_view& value) {
    const int i = values.IndexOfName(key);
    if (i >= 0) value = values.Line(static_cast<size_t>(i)).substr(key.size() + 1);
    return i;
}

// Cuts a value to the address between "<" and ">", where these occur.
void CutToAddress(NameValueList& values, std::string_view key) {
    std::string_view v;
    const int i = FindAt(values, key, v);
    if (i < 0 || v.empty()) return;
    values.SetAt(i, key, AddressPart(v));
}

}  // namespace

void MessageHeader::Clear() {
    text_.clear();
    end_ = 0;
    lines_.clear();
    values_.Clear();
}

void MessageHeader::Unfold(std::string_view line) {
    // Tabs count as blanks (made so once all lines are in), trailing blanks go.
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
    line = line.substr(0, end);
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
        // A folded continuation, which extends the last line (the block's end); one with
        // nothing before it is dropped.
        if (lines_.empty()) return;
    } else {
        lines_.push_back(Span{end_, 0});
    }
    // The block is sized ahead (LoadFromValue knows its bytes) and filled by plain copies.
    if (text_.size() < end_ + line.size()) text_.resize(std::max(2 * text_.size(), end_ + line.size()));
    std::memcpy(text_.data() + end_, line.data(), line.size());
    end_ += line.size();
    lines_.back().size += line.size();
}

void MessageHeader::EndUnfolding() {
    text_.resize(end_);
    // Tabs count as blanks: few lines hold one, so the block is searched once.
    char* const last = text_.data() + text_.size();
    for (char* p = text_.data(); (p = static_cast<char*>(std::memchr(p, '\t', static_cast<size_t>(last - p)))); ++p) *p = ' ';
}

void MessageHeader::LoadFromFile(const std::filesystem::path& path) {
    Clear();
    if (path.empty()) return;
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
            if (lines_.empty()) continue;  // blank lines before the header
            break;
        }
        Unfold(line);
    }
    EndUnfolding();
    Derive();
}

void MessageHeader::LoadFromValue(const Lines& lines) {
    Clear();
    size_t bytes = 0, count = 0;
    for (const auto& line : lines) {
        if (line.empty()) break;
        bytes += line.size();
        ++count;
    }
    // Room for the parameter lines the fields give too.
    text_.reserve(bytes + bytes / 4);
    text_.resize(bytes);
    lines_.reserve(count + 4);
    for (size_t i = 0; i < count; ++i) Unfold(lines[i]);
    EndUnfolding();
    Derive();
}

Lines MessageHeader::Header() const {
    Lines out;
    out.reserve(lines_.size());
    for (size_t i = 0; i < lines_.size(); ++i) out.emplace_back(Line(i));
    return out;
}

void MessageHeader::Derive() {
    if (lines_.empty()) return;
    NameValueList& v = values_;
    thread_local Scratch s;

    // Fields to keys; parameter lines appended here are visited too.
    thread_local FieldKeys fields;
    fields.Reset();
    std::string& key = s.key;
    const auto SemicolonFrom = [this](size_t from) {
        const void* p = std::memchr(text_.data() + from, ';', text_.size() - from);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - text_.data()) : npos;
    };
    size_t nextSemi = SemicolonFrom(0);  // the first ";" of the block not yet passed, or npos
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = Line(i);
        const size_t colon = NameEnd(line);
        if (colon == npos) continue;
        NameFacts facts = fields.TakeKey(line.substr(0, colon));
        const std::string_view name = fields.PendingKey();
        if (name == "user-agent" || name == "x-sender") {
            fields.SetPendingKey("x-mailer");
            facts = NameFacts();
        } else if (name == "x-originating-ip") {
            fields.SetPendingKey("ip");
            facts = NameFacts();
        } else if (facts.x && MayHoldXPrefix(name)) {
            key.assign(name);
            // In this order: removing the first may make the second.
            const size_t original = ReplaceAll(key, "x-original-", "");
            if (original + ReplaceAll(key, "x-real-", "") > 0) {
                fields.SetPendingKey(key);
                facts.eq = key.find('=');
            }
        }
        const size_t valueAt = lines_[i].at + colon + 2;
        const std::string_view value = line.substr(colon + 2);
        // Few values hold a ";": the block is searched once, ahead of the lines.
        if (nextSemi < valueAt) nextSemi = SemicolonFrom(valueAt);
        const size_t semi = nextSemi < valueAt + value.size() ? FindPair(value, ';', ' ', nextSemi - valueAt) : npos;
        const bool hasParams = semi != npos && value.find('=', semi + 2) != npos;
        fields.Add(facts, valueAt, hasParams ? semi : value.size());
        if (hasParams) {
            // The parameters become a line of their own ("a=b" reads "a: b"), visited in
            // turn. Copied first: the block may move as it grows.
            s.params.assign(value.substr(semi + 2));
            lines_.push_back(Span{text_.size(), 0});
            for (const char c : s.params) {
                if (c == '=') {
                    text_.append(": ");
                } else {
                    text_ += c;
                }
            }
            lines_.back().size = text_.size() - lines_.back().at;
            if (nextSemi == npos) nextSemi = SemicolonFrom(lines_.back().at);
        }
    }
    fields.MoveInto(v, text_);

    DecodeValues(v);

    std::string_view found;
    // The oldest hop: the last Received field, without its date part.
    if (v.Find("received", found)) {
        s.received.assign(found);
        std::string_view received = s.received;
        const size_t datePart = FindPair(received, ';', ' ');
        if (datePart != npos) {
            received = received.substr(0, datePart);
            size_t p;
            if ((p = received.find(" for ")) != npos) {
                v.Append("received-for", AddressPart(received.substr(p + 5)));
                received = received.substr(0, p);
            }
            if ((p = received.find(" with ")) != npos) {
                v.Append("received-with", received.substr(p + 6));
                received = received.substr(0, p);
            }
            if ((p = received.find(" by ")) != npos) {
                s.part.assign(received.substr(p + 4));
                LowerInPlace(s.part);
                received = received.substr(0, p);
                std::string_view part = s.part;
                const size_t paren = part.find(" (");
                if (paren != npos) part = part.substr(0, paren + 1);
                v.Append("received-by", part);
            }
            if ((p = received.find("from ")) != npos) {
                v.Append("received-from", received.substr(p + 5));
            }
        }
    }

    if (v.Find("from", found) && !found.empty()) {
        s.from.assign(found);
        const std::string_view name =
            SplitAddress(v, s.from, "from-address", "from-address-domain", "from-address-name", s.address);
        v.Append("from-name", name);
    }

    if (v.Find("to", found) && !found.empty()) {
        s.to.assign(found);
        const auto commas = std::count(s.to.begin(), s.to.end(), ',');
        if (commas > 0) v.Append("to-address-count", std::to_string(commas));
        const std::string_view name =
            SplitAddress(v, s.to, "to-address", "to-address-domain", "to-address-name", s.address);
        v.Append("to-name", TrimRightBlanks(name));
    }

    CutToAddress(v, "return-path");

    // Subject: decoded as written, then normalised for exact matching.
    std::string& subject = s.subject;
    RusUnicode(v.Find("subject", found) ? found : std::string_view(), subject);
    v.Set("original-subject", subject);
    for (const char* k : {"to", "to-name", "to-address"}) {
        if (v.Find(k, found)) EraseAll(subject, found);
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
    std::erase(subject, ' ');
    LowerInPlace(subject);
    v.Set("subject", subject);
    SMSSubject(subject, s.found);
    v.Set("new-subject", s.found);

    // Relay details.
    if (const int i = FindAt(v, "received-with", found); i >= 0 && !found.empty()) {
        s.with.assign(found);
        LowerInPlace(s.with);
        const std::string_view with = s.with;
        const size_t id = with.find(" id ");
        if (id != npos) {
            v.SetAt(i, "received-with", with.substr(0, id));
            v.Append("received-with-id", with.substr(id + 4));
        } else {
            v.SetAt(i, "received-with", with);
        }
    }
    std::string& relay = s.relay;
    // Only lines are appended until its value is set back.
    const int relayAt = FindAt(v, "received-from", found);
    relay.assign(relayAt >= 0 ? found : std::string_view());
    if (!relay.empty()) {
        LowerInPlace(relay);
        std::string& pattern = s.pattern;
        size_t p;
        if ((p = relay.find("(helo ")) != npos) {
            s.found.assign(TextToParen(relay, p + 6));
            pattern.assign("(helo ").append(s.found).append(")");
            EraseAll(relay, pattern);
            v.Append("received-from-helo", s.found);
        }
        if ((p = relay.find('[')) != npos) {
            const size_t e = relay.find(']', p + 1);
            s.found.assign(relay, p + 1, e == npos ? npos : e - p - 1);
            pattern.assign("[").append(s.found).append("]");
            EraseAll(relay, pattern);
            v.Append("received-from-ip", s.found);
        }
        std::string& computer = s.computer;
        computer.assign(relay, 0, relay.find(" ("));
        EraseAll(relay, computer);
        std::erase_if(computer, [](char c) { return c == '(' || c == ')' || c == ' '; });
        if (!computer.empty()) v.Append("received-from-computer", computer);
        if ((p = relay.find("helo=")) != npos) {
            s.found.assign(TextToParen(relay, p + 5));
            pattern.assign("helo=").append(s.found);
            EraseAll(relay, pattern);
            v.Append("received-from-helo", s.found);
        }
        EraseAll(relay, "verified");
        KeepAfter(relay, '(');
        KeepBefore(relay, ')');
        KeepAfter(relay, '(');
        if (relay.find('"') != npos) relay.clear();
        std::erase(relay, ' ');
        v.SetAt(relayAt, "received-from", relay);
    }

    CutToAddress(v, "reply-to");

    // 8-bit Cyrillic headers sent without encoded words.
    if (v.Find("charset", found) && found.find("koi8-r") != npos) {
        TransformValuesText(v, [](const std::string& text, bool& changed) {
            changed = true;
            return ConvertString(kCodePageKoi8r, kCodePage1251, text);
        });
    }

    DecodeValues(v);
    for (const char* k : {"from-address", "return-path", "reply-to", "sender", "errors-to"}) {
        const int i = FindAt(v, k, found);
        if (i < 0) continue;
        s.found.assign(found);
        LowerInPlace(s.found);
        v.SetAt(i, k, s.found);
    }

    std::string& qv = s.qv;
    qv.assign("|");
    for (const char* k : {"from-address", "return-path", "reply-to"}) {
        if (v.Find(k, found)) qv.append(found);
        qv.append("|");
    }
    v.Set("qv-email", qv);
    v.Sort();
}

}  // namespace obx
