/*
 * Turns the lines of one message header into spam-model tokens and into a key that names the
 * message. Fields unfolds the lines into one text block with a name/value view per field. Six
 * token functions each read one side of the header (addresses, subject, date, Received relays,
 * MIME and sending software, which fields are present) and add "feature:value" strings to a
 * Collector. The Collector keeps either the cut-down text or a 64-bit FNV-1a hash of it, and
 * Take/TakeHashes drop repeats in first-added order up to kMaxHeaderTokens. ParseMailDate and
 * KeyOf are shared by the date tokens and by MessageKey.
 */
#include "check/header_tokens.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "analysis/header_decoder.h"
#include "analysis/text_util.h"
#include "platform/cp1251.h"
#include "platform/ole_date.h"

namespace obx {
namespace {

constexpr auto npos = std::string::npos;
// A token longer than this says nothing more than its start.
constexpr size_t kMaxTokenLength = 64;
// Received lines past this many are the sender's own relays, written by anyone.
constexpr size_t kMaxHops = 8;
// At most this many subject words are kept, so a subject gives at most 40 "s" tokens and 39 "s2"
// pair tokens.
constexpr size_t kMaxSubjectWords = 40;

// Both views point into Fields::text, so a Field is valid only while its Fields lives and its
// block is not appended to beyond the reserved room.
struct Field {
    std::string_view name;  // lower case
    std::string_view value;
};

// Trims only blanks and tabs, not CR or other control bytes; an all-blank input gives an empty
// view, e.g. "  ab \t" gives "ab" and " \t " gives "".
std::string_view TrimView(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

// Header lines unfolded into fields, every name and value in one block: the tokenizer
// runs for every header of a login, and a string per field was most of its time.
struct Fields {
    std::string text;
    std::vector<Field> list;

    // Stops at the first empty line, which ends the header. The reserve matters: every Field holds
    // views into text, and they would dangle if an append ever reallocated. A field line adds its
    // name and value without the colon, and a continuation adds a blank plus its trimmed text, so
    // neither can outgrow the line's size plus one.
    explicit Fields(const Lines& header) {
        // Each line adds at most its own length and a blank: the block never moves.
        size_t room = 0;
        for (const auto& line : header) {
            if (line.empty()) break;
            room += line.size() + 1;
        }
        text.reserve(room);
        for (const auto& line : header) {
            if (line.empty()) break;
            if ((line[0] == ' ' || line[0] == '\t')) {
                // Lines before the first field are dropped. The last field's value ends the
                // block, so a continuation extends it in place.
                if (!list.empty() && list.back().value.size() < 4096) {
                    Field& f = list.back();
                    // The block never moves, so the value's offset stays right; the view is
                    // rebuilt so that it covers the bytes just appended.
                    const size_t from = static_cast<size_t>(f.value.data() - text.data());
                    text += ' ';
                    text += TrimView(line);
                    f.value = std::string_view(text).substr(from);
                }
                continue;
            }
            const size_t colon = line.find(':');
            // A line with no colon, or one starting with a colon, is neither a field nor a
            // continuation and is skipped.
            if (colon == npos || colon == 0) continue;
            const std::string_view name = TrimView(std::string_view(line).substr(0, colon));
            // A name with an inner blank ("From x: y") is not taken as a field.
            if (name.find(' ') != npos) continue;
            const size_t nameAt = text.size();
            // Only ASCII A-Z are lowered, so First and the token functions compare against
            // lower-case names; bytes from 0x80 are kept as they are.
            for (char c : name) text += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            const size_t valueAt = text.size();
            text += TrimView(std::string_view(line).substr(colon + 1));
            list.push_back({std::string_view(text).substr(nameAt, valueAt - nameAt),
                            std::string_view(text).substr(valueAt)});
        }
    }
    auto begin() const { return list.begin(); }
    auto end() const { return list.end(); }
};

// Returns the first field of that name in header order, or null when there is none; the pointer is
// into fields.list and lives as long as fields.
const std::string_view* First(const Fields& fields, std::string_view name) {
    for (const auto& f : fields) {
        if (f.name == name) return &f.value;
    }
    return nullptr;
}

// Letters of windows-1251: ASCII ones and everything from 0xC0 (Cyrillic), plus Ё/ё.
bool IsWordByte(unsigned char c) {
    // The apostrophe counts as a word byte, so "don't" stays one word; std::isalnum is used in the
    // default C locale here, so it covers ASCII letters and digits only.
    return std::isalnum(c) != 0 || c >= 0xC0 || c == 0xA8 || c == 0xB8 || c == '\'';
}

// Character classes of an id or a boundary: runs of digits, of lower-case letters, of
// upper-case letters and of hex digits collapse to one letter each, other bytes stay.
std::string Shape(std::string_view s) {
    std::string out;
    char last = 0;
    for (size_t i = 0; i < s.size() && out.size() < 40; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        char k;
        if (std::isdigit(c)) {
            k = 'd';
        } else if (std::islower(c)) {
            k = 'a';
        } else if (std::isupper(c)) {
            k = 'A';
        } else if (c >= 0x80) {
            k = '8';
        } else {
            k = static_cast<char>(c);
        }
        const bool klass = k == 'd' || k == 'a' || k == 'A' || k == '8';
        if (klass && k == last) continue;
        out += k;
        last = klass ? k : 0;
    }
    return out;
}

// The address inside angle brackets, or the first word with an "@"; lower case.
std::string AddressOf(std::string_view value) {
    const size_t lt = value.rfind('<');
    if (lt != npos) {
        const size_t gt = value.find('>', lt);
        return LowerAscii(Trim(value.substr(lt + 1, gt == npos ? npos : gt - lt - 1)));
    }
    const size_t at = value.find('@');
    if (at == npos) return LowerAscii(Trim(value));
    size_t b = value.find_last_of(" \t(\"", at);
    b = b == npos ? 0 : b + 1;
    size_t e = value.find_first_of(" \t)\"", at);
    return LowerAscii(value.substr(b, e == npos ? npos : e - b));
}

// Text after the last '@' with trailing dots and '>' removed; an address without '@' gives "".
std::string DomainOf(std::string_view address) {
    const size_t at = address.rfind('@');
    std::string d(at == npos ? std::string_view{} : address.substr(at + 1));
    while (!d.empty() && (d.back() == '.' || d.back() == '>')) d.pop_back();
    return d;
}

// The last two labels of a host name ("mail.example.com" -> "example.com"); an IP
// literal or a bare name as it is.
std::string_view BaseDomain(std::string_view host) {
    const size_t last = host.rfind('.');
    if (last == npos || last == 0) return host;
    const size_t prev = host.rfind('.', last - 1);
    return prev == npos ? host : host.substr(prev + 1);
}

// Accepts exactly four dot-separated decimal parts of 0..255 and writes them to octets. An empty
// part ("1..2.3") leaves value at -1 and fails, a fifth part fails, and leading zeros pass. The
// 999 check stops a long digit run before it can overflow int.
bool IsIpv4(std::string_view s, int octets[4]) {
    int n = 0, value = -1;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '.') {
            if (value < 0 || value > 255 || n >= 4) return false;
            octets[n++] = value;
            value = -1;
        } else if (std::isdigit(static_cast<unsigned char>(s[i]))) {
            value = (value < 0 ? 0 : value * 10) + (s[i] - '0');
            if (value > 999) return false;
        } else {
            return false;
        }
    }
    return n == 4;
}

// The first IPv4 address in the text, "" when none.
std::string FirstIp(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) continue;
        if (i > 0 && (std::isalnum(static_cast<unsigned char>(s[i - 1])) || s[i - 1] == '.')) continue;
        size_t e = i;
        while (e < s.size() && (std::isdigit(static_cast<unsigned char>(s[e])) || s[e] == '.')) ++e;
        int o[4];
        if (IsIpv4(s.substr(i, e - i), o)) return std::string(s.substr(i, e - i));
        i = e;
    }
    return {};
}

// 10/8, 127/8 (loopback), 192.168/16 and 172.16/12.
bool IsPrivateIp(const int o[4]) {
    return o[0] == 10 || o[0] == 127 || (o[0] == 192 && o[1] == 168) ||
           (o[0] == 172 && o[1] >= 16 && o[1] < 32);
}

// A host word as written in a Received line: lower case, without brackets.
std::string HostWord(std::string_view s) {
    std::string w = LowerAscii(s);
    std::erase_if(w, [](char c) { return c == '[' || c == ']' || c == '(' || c == ')' || c == ';'; });
    return w;
}

// The key counts only at the start of text or after a blank, tab or '(', so "by " inside "standby
// " is passed over. Blanks (not tabs) after the key are skipped, and the word ends at a blank, tab
// or ')'. Returns "" when the key is not found.
std::string WordAfter(std::string_view text, std::string_view key) {
    size_t p = text.find(key);
    while (p != npos && p > 0 && text[p - 1] != ' ' && text[p - 1] != '(' && text[p - 1] != '\t') {
        p = text.find(key, p + 1);
    }
    if (p == npos) return {};
    p += key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    size_t e = p;
    while (e < text.size() && text[e] != ' ' && text[e] != '\t' && text[e] != ')') ++e;
    return std::string(text.substr(p, e - p));
}

const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                               "jul", "aug", "sep", "oct", "nov", "dec"};

// A token's byte as it is kept: blanks and control bytes become "_".
char TokenByte(char c) {
    return static_cast<unsigned char>(c) <= 0x20 || IsControlByte(c) ? '_' : c;
}

// Collects tokens as text (for learning and showing) or as their TokenHash only (for
// judging, where the text of the few that weigh most comes from the model).
class Collector {
public:
    explicit Collector(bool hashOnly = false) : hashOnly_(hashOnly) {}

    void Add(std::string_view feature, std::string_view value) {
        // Room for repeats: they go at Take.
        if (count_ >= 2 * kMaxHeaderTokens) return;
        ++count_;
        // The 64-byte budget is shared by feature, ':' and value: a 5-byte feature leaves 58 bytes
        // of value after the colon.
        size_t room = kMaxTokenLength;
        if (hashOnly_) {
            // Feeds FNV-1a exactly the bytes the text path would store: mapped by TokenByte and
            // cut at the same room, so a hash stands for the kept text.
            uint64_t h = kTokenHashSeed;
            auto put = [&](std::string_view part) {
                const size_t n = std::min(room, part.size());
                for (size_t i = 0; i < n; ++i) {
                    h ^= static_cast<unsigned char>(TokenByte(part[i]));
                    h *= 1099511628211ULL;
                }
                room -= n;
            };
            put(feature);
            put(":");
            put(value);
            hashes_.push_back(h);
            return;
        }
        std::string t;
        t.reserve(std::min(room, feature.size() + 1 + value.size()));
        auto put = [&](std::string_view part) {
            const size_t n = std::min(room, part.size());
            for (size_t i = 0; i < n; ++i) t += TokenByte(part[i]);
            room -= n;
        };
        put(feature);
        put(":");
        put(value);
        tokens_.push_back(std::move(t));
    }
    // Each hash once, in the order first added, at most kMaxHeaderTokens.
    std::vector<uint64_t> TakeHashes() {
        // An open-addressed set, at most half full (2 * kMaxHeaderTokens are added).
        constexpr size_t kSlots = 2048;
        static_assert(kSlots >= 4 * kMaxHeaderTokens);
        std::vector<uint64_t> slots(kSlots, 0);
        bool zero = false;
        std::vector<uint64_t> out;
        out.reserve(std::min(hashes_.size(), kMaxHeaderTokens));
        for (uint64_t h : hashes_) {
            if (out.size() >= kMaxHeaderTokens) break;
            if (h == 0) {
                if (!zero) out.push_back(h);
                zero = true;
                continue;
            }
            // The high bits are folded into the index so that hashes which differ only above bit
            // 11 spread over the slots.
            size_t i = static_cast<size_t>(h ^ (h >> 29)) & (kSlots - 1);
            while (slots[i] != 0 && slots[i] != h) i = (i + 1) & (kSlots - 1);
            if (slots[i] == h) continue;
            slots[i] = h;
            out.push_back(h);
        }
        hashes_.clear();
        return out;
    }
    // Each token once, in the order first added, at most kMaxHeaderTokens.
    std::vector<std::string> Take() {
        // Indices are sorted stably by token, so equal tokens sit together in the order first
        // added. Every one after the first is marked a repeat, and the walk in added order keeps
        // the first of each. Example: [b, a, b] sorts to [1, 0, 2], marks index 2, and gives [b,
        // a].
        std::vector<uint32_t> order(tokens_.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [this](uint32_t a, uint32_t b) { return tokens_[a] < tokens_[b]; });
        std::vector<bool> repeat(tokens_.size(), false);
        for (size_t i = 1; i < order.size(); ++i) {
            if (tokens_[order[i]] == tokens_[order[i - 1]]) repeat[order[i]] = true;
        }
        std::vector<std::string> out;
        out.reserve(std::min(tokens_.size(), kMaxHeaderTokens));
        for (size_t i = 0; i < tokens_.size() && out.size() < kMaxHeaderTokens; ++i) {
            if (!repeat[i]) out.push_back(std::move(tokens_[i]));
        }
        tokens_.clear();
        return out;
    }

private:
    bool hashOnly_;
    size_t count_ = 0;
    std::vector<std::string> tokens_;
    std::vector<uint64_t> hashes_;
};

// Example: 4 gives "3-5", 10 gives "6-10", 31 gives "31+"; 0 to 2 stay as digits.
std::string CountBucket(size_t n) {
    if (n <= 2) return std::to_string(n);
    if (n <= 5) return "3-5";
    if (n <= 10) return "6-10";
    if (n <= 30) return "11-30";
    return "31+";
}

// Counts '@' outside double quotes, so "\"a@b\" <c@d>" counts one; a quote toggles the state with
// no regard to escapes.
size_t CountAddresses(std::string_view value) {
    size_t n = 0;
    bool quoted = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        if (c == '@' && !quoted) ++n;
    }
    return n;
}

// The date text after the last ";" of a Received line.
std::string ReceivedDate(std::string_view received) {
    const size_t semi = received.rfind(';');
    return semi == npos ? std::string{} : Trim(received.substr(semi + 1));
}

void ReceivedTokens(const Fields& fields, Collector& out) {
    size_t hops = 0;
    for (const auto& f : fields) {
        if (f.name != "received") continue;
        ++hops;
        if (hops > kMaxHops) continue;
        const std::string_view r = f.value;
        const std::string lower = LowerAscii(r);
        const std::string hop = hops == 1 ? "rcv1" : "rcv";
        const std::string by = HostWord(WordAfter(lower, "by "));
        if (!by.empty()) out.Add(hop + ".by", BaseDomain(by));
        const size_t fromAt = lower.find("from ");
        if (fromAt == npos) {
            out.Add(hop + ".from", "none");
            continue;
        }
        // "from NAME (RDNS [IP])", "from NAME ([IP] helo=HELO)", "from [IP] (helo=HELO)".
        const std::string afterFrom = lower.substr(fromAt + 5);
        // Without " by ", npos makes substr take the rest, so the from part runs to the end of the
        // line.
        const size_t byAt = afterFrom.find(" by ");
        const std::string fromPart = afterFrom.substr(0, byAt);
        // "from " is put back in front so that WordAfter finds the name at the start of the text.
        std::string name = HostWord(WordAfter("from " + fromPart, "from "));
        std::string helo = HostWord(WordAfter(fromPart, "helo="));
        if (helo.empty()) helo = HostWord(WordAfter(fromPart, "helo "));
        std::string rdns;
        const size_t paren = fromPart.find('(');
        if (paren != npos) {
            std::string inside = fromPart.substr(paren + 1);
            const size_t close = inside.find(')');
            if (close != npos) inside.resize(close);
            // The first word inside the first parentheses is taken as the reverse name, unless it
            // mentions helo or holds an address; "unknown" is kept as a marker of its own.
            const std::string w = HostWord(WordAfter("x " + inside, "x "));
            if (!w.empty() && w.find("helo") == npos && !FirstIp(w).size()) rdns = w;
            if (w == "unknown") rdns = "unknown";
        }
        // When there is a helo= word, the name after "from" is taken as the reverse name, but only
        // if the parentheses gave none and the name is not an address.
        if (helo.empty()) helo = name;  // the name after "from" is the HELO name
        else if (rdns.empty() && FirstIp(name).empty()) rdns = name;
        const std::string ip = FirstIp(fromPart);
        int o[4] = {0, 0, 0, 0};
        const bool haveIp = !ip.empty() && IsIpv4(ip, o);
        if (haveIp) {
            if (IsPrivateIp(o)) {
                out.Add(hop + ".ip", "private");
            } else {
                const std::string a = std::to_string(o[0]), b = std::to_string(o[1]);
                out.Add("rcv.ip16", a + "." + b);
                out.Add("rcv.ip24", a + "." + b + "." + std::to_string(o[2]));
            }
        }
        if (!helo.empty()) {
            int ho[4];
            if (helo.find('.') == npos) {
                out.Add(hop + ".helo", "bare");
            } else if (IsIpv4(helo, ho)) {
                out.Add(hop + ".helo", helo == ip ? "ip-literal" : "other-ip");
            } else {
                out.Add("rcv.helo", BaseDomain(helo));
            }
        }
        if (rdns == "unknown") {
            out.Add(hop + ".rdns", "unknown");
        } else if (!rdns.empty()) {
            out.Add("rcv.rdns", BaseDomain(rdns));
            int ho[4];
            if (!helo.empty() && !IsIpv4(helo, ho)) {
                out.Add(hop + ".helo", BaseDomain(helo) == BaseDomain(rdns) ? "=rdns" : "!=rdns");
            }
            // A reverse name made of the address ("1-2-3-4.dsl.example.net"): a home line.
            if (haveIp && (rdns.find(std::to_string(o[3]) + "-") != npos ||
                           rdns.find(std::to_string(o[3]) + ".") != npos) &&
                (rdns.find(std::to_string(o[2])) != npos)) {
                out.Add(hop + ".rdns", "dynamic");
            }
        }
        // Read from the whole lowered line, so a "with " anywhere after a blank or '(' counts.
        const std::string with = WordAfter(lower, "with ");
        if (!with.empty()) out.Add(hop + ".with", with);
    }
    out.Add("hops", std::to_string(std::min(hops, kMaxHops + 1)));
}

// The shape is added before parsing, so a date that does not parse still leaves its form as a
// token.
void DateTokens(const Fields& fields, Collector& out) {
    const std::string_view* date = First(fields, "date");
    if (!date) {
        out.Add("date", "none");
        return;
    }
    out.Add("date.shape", Shape(*date));
    int64_t utc = 0;
    int zone = 0;
    if (!ParseMailDate(*date, utc, zone)) {
        out.Add("date", "bad");
        return;
    }
    char z[16];
    // Example: zone -300 gives "-05" and "00", so "-0500"; +180 gives "+0300".
    std::snprintf(z, sizeof z, "%+03d%02d", zone / 60, std::abs(zone) % 60);
    out.Add("date.zone", z);
    // The arrival time is the date of the first Received field in header order.
    const std::string_view* received = First(fields, "received");
    int64_t got = 0;
    int gotZone = 0;
    if (!received || !ParseMailDate(ReceivedDate(*received), got, gotZone)) {
        out.Add("date.skew", "unknown");
        return;
    }
    // Example: written 09:30 UTC and received 10:00 UTC gives 1800, which is "minutes"; within
    // five minutes either way is "none".
    const int64_t skew = got - utc;  // positive: written before it arrived
    const char* bucket = skew < -86400  ? "future-days"
                         : skew < -3600 ? "future-hours"
                         : skew < -300  ? "future-minutes"
                         : skew <= 300  ? "none"
                         : skew <= 3600 ? "minutes"
                         : skew <= 86400 ? "hours"
                                         : "days";
    out.Add("date.skew", bucket);
}

void AddressTokens(const Fields& fields, Collector& out) {
    const std::string_view* from = First(fields, "from");
    std::string fromAddress, fromDomain;
    if (!from) {
        out.Add("from", "none");
    } else {
        fromAddress = AddressOf(*from);
        fromDomain = DomainOf(fromAddress);
        out.Add("from.addr", fromAddress);
        out.Add("from.dom", fromDomain.empty() ? "none" : fromDomain);
        out.Add("from.base", BaseDomain(fromDomain));
        out.Add("from.local", Shape(fromAddress.substr(0, fromAddress.find('@'))));
        std::string name;
        // The display name is the text before the last '<', or else what follows the first '('
        // with one trailing ')' cut. Quotes are then removed and the name is decoded and lowered.
        const size_t lt = from->rfind('<');
        if (lt != npos) {
            name = Trim(std::string_view(*from).substr(0, lt));
        } else if (const size_t p = from->find('('); p != npos) {
            name = from->substr(p + 1);
            if (!name.empty() && name.back() == ')') name.pop_back();
        }
        std::erase(name, '"');
        name = AnsiLowerCase(Decoder(name));
        if (name.empty()) {
            out.Add("from.name", "none");
        } else {
            const std::string local = fromAddress.substr(0, fromAddress.find('@'));
            // A name holding an address gives "=addr" only when it holds the From address itself;
            // otherwise a name containing the address's local part gives "has-local".
            if (name.find('@') != npos) {
                out.Add("from.name", name.find(fromAddress) != npos ? "=addr" : "other-addr");
            } else if (!local.empty() && name.find(local) != npos) {
                out.Add("from.name", "has-local");
            }
            // Words of one byte are counted for the bucket but not added as "fn" tokens.
            size_t words = 0;
            std::string word;
            for (size_t i = 0; i <= name.size(); ++i) {
                if (i < name.size() && IsWordByte(static_cast<unsigned char>(name[i]))) {
                    word += name[i];
                } else if (!word.empty()) {
                    if (word.size() > 1) out.Add("fn", word);
                    ++words;
                    word.clear();
                }
            }
            out.Add("from.name.words", CountBucket(words));
        }
    }
    // Reply-To, Return-Path and Sender against From.
    const std::pair<const char*, const char*> others[] = {
        {"reply-to", "replyto"}, {"return-path", "retpath"}, {"sender", "sender"}};
    for (const auto& [name, feature] : others) {
        const std::string_view* value = First(fields, name);
        if (!value) {
            out.Add(feature, "none");
            continue;
        }
        const std::string address = AddressOf(*value);
        if (address.empty()) {
            out.Add(feature, "empty");
        } else if (address == fromAddress) {
            out.Add(feature, "=from");
        } else if (!fromDomain.empty() && DomainOf(address) == fromDomain) {
            out.Add(feature, "=from-domain");
        } else if (!fromDomain.empty() && BaseDomain(DomainOf(address)) == BaseDomain(fromDomain)) {
            out.Add(feature, "=from-base");
        } else {
            out.Add(feature, "!=from");
            out.Add(std::string(feature) + ".dom", BaseDomain(DomainOf(address)));
        }
    }
    // Message-ID: the sending software's shape and whose domain it names.
    const std::string_view* mid = First(fields, "message-id");
    if (!mid) {
        out.Add("mid", "none");
    } else {
        // The surrounding angle brackets are removed; the domain after the last '@' is compared by
        // base domain with the From domain.
        std::string id = Trim(*mid);
        if (!id.empty() && id.front() == '<') id.erase(0, 1);
        if (!id.empty() && id.back() == '>') id.pop_back();
        const size_t at = id.rfind('@');
        if (at == npos) {
            out.Add("mid", "no-at");
        } else {
            const std::string domain = LowerAscii(id.substr(at + 1));
            out.Add("mid.shape", Shape(id.substr(0, at)));
            out.Add("mid.dom", BaseDomain(domain));
            if (fromDomain.empty()) {
                out.Add("mid", "no-from");
            } else if (BaseDomain(domain) == BaseDomain(fromDomain)) {
                out.Add("mid", "=from");
            } else {
                int o[4];
                // An IPv4 or bracketed domain gives "ip" rather than "!=from".
                out.Add("mid", IsIpv4(domain, o) || domain.find('[') != npos ? "ip" : "!=from");
            }
        }
    }
    // Recipients.
    size_t to = 0, cc = 0;
    bool undisclosed = false, toSelf = false;
    for (const auto& f : fields) {
        if (f.name == "to") {
            to += CountAddresses(f.value);
            const std::string lower = LowerAscii(f.value);
            // "undisclosed" in the text, or an empty group (":;"), marks a hidden recipient list.
            undisclosed = undisclosed || lower.find("undisclosed") != npos || lower.find(":;") != npos;
            toSelf = toSelf || (!fromAddress.empty() && lower.find(fromAddress) != npos);
        } else if (f.name == "cc") {
            cc += CountAddresses(f.value);
        }
    }
    out.Add("to.count", First(fields, "to") ? CountBucket(to) : "none");
    out.Add("cc.count", CountBucket(cc));
    if (undisclosed) out.Add("to", "undisclosed");
    if (toSelf) out.Add("to", "=from");
}

void SubjectTokens(const Fields& fields, Collector& out) {
    const std::string_view* raw = First(fields, "subject");
    if (!raw) {
        out.Add("subj", "none");
        return;
    }
    // Values are trimmed by Fields, so an all-blank subject also counts as empty.
    if (raw->empty()) {
        out.Add("subj", "empty");
        return;
    }
    // The character sets and encodings of its encoded words.
    const std::string lowerRaw = LowerAscii(*raw);
    // Each encoded word "=?charset?e?" adds its charset and encoding letter, e.g. "=?utf-8?b?"
    // gives utf-8 and b. The scan stops at the first malformed one.
    for (size_t p = lowerRaw.find("=?"); p != npos; p = lowerRaw.find("=?", p + 2)) {
        const size_t q = lowerRaw.find('?', p + 2);
        if (q == npos || q + 2 >= lowerRaw.size() || lowerRaw[q + 2] != '?') break;
        out.Add("subj.charset", lowerRaw.substr(p + 2, q - p - 2));
        out.Add("subj.enc", std::string(1, lowerRaw[q + 1]));
    }
    // A raw byte of 0x80 or above in the undecoded value means 8-bit text sent outside any encoded
    // word.
    if (std::any_of(raw->begin(), raw->end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out.Add("subj", "raw-8bit");
    }
    const std::string decoded = Decoder(*raw);
    size_t upper = 0, letters = 0;
    for (char c : decoded) {
        const auto b = static_cast<unsigned char>(c);
        if (std::isalpha(b) || b >= 0xC0) {
            ++letters;
            if (AnsiLower(c) != c) ++upper;
        }
    }
    // A letter counts as upper when AnsiLower changes it. At least 6 letters and 70% upper: 7 of
    // 10 gives 70 >= 70, which is "caps"; 6 of 10 is not.
    if (letters >= 6 && upper * 10 >= letters * 7) out.Add("subj", "caps");
    if (decoded.find('!') != npos) out.Add("subj", "bang");
    if (decoded.find('$') != npos) out.Add("subj", "dollar");
    const std::string lowerSubject = AnsiLowerCase(decoded);
    if (lowerSubject.rfind("re:", 0) == 0) out.Add("subj", "re");
    // A prefix test only, so "fw:", "fwd:" and any subject starting with "fw" match.
    if (lowerSubject.rfind("fw", 0) == 0) out.Add("subj", "fwd");
    if (lowerSubject.find("  ") != npos) out.Add("subj", "double-blank");
    // The final run of digits must be at least three long and follow a non-digit: "Offer 1234"
    // gives 10 - 5 = 5 > 3 and matches; "Offer 12" gives 8 - 5 = 3 and does not.
    if (decoded.size() > 2 && std::isdigit(static_cast<unsigned char>(decoded.back())) &&
        decoded.find_last_not_of("0123456789") != npos &&
        decoded.size() - decoded.find_last_not_of("0123456789") > 3) {
        out.Add("subj", "trailing-number");  // serials that beat duplicate filters
    }
    std::vector<std::string> words;
    std::string word;
    // The loop runs to size inclusive so that the last word is flushed. A digit-only word longer
    // than two becomes its length ("12345" gives "#5") while "42" stays, so serial numbers
    // collapse to one token.
    for (size_t i = 0; i <= lowerSubject.size() && words.size() < kMaxSubjectWords; ++i) {
        if (i < lowerSubject.size() && IsWordByte(static_cast<unsigned char>(lowerSubject[i]))) {
            word += lowerSubject[i];
        } else if (!word.empty()) {
            bool digits = std::all_of(word.begin(), word.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
            words.push_back(digits && word.size() > 2 ? "#" + std::to_string(word.size()) : word);
            word.clear();
        }
    }
    // Each word gives an "s" token and each adjacent pair an "s2" token, e.g. "free offer now"
    // gives three s and two s2.
    for (size_t i = 0; i < words.size(); ++i) {
        out.Add("s", words[i]);
        if (i + 1 < words.size()) out.Add("s2", words[i] + "+" + words[i + 1]);
    }
    out.Add("subj.words", CountBucket(words.size()));
}

// The name is matched in the lowered value and must start it or follow ';', a blank or a tab;
// blanks may surround '='. A quoted value runs to the next quote, or to the end when unclosed, and
// an unquoted one to ';', a blank or a tab. The value keeps its case: "multipart/mixed;
// Boundary=\"AbC\"" gives "AbC".
std::string ParamOf(std::string_view value, std::string_view name) {
    const std::string lower = LowerAscii(value);
    size_t p = 0;
    while ((p = lower.find(name, p)) != npos) {
        const bool start = p == 0 || lower[p - 1] == ';' || lower[p - 1] == ' ' || lower[p - 1] == '\t';
        size_t e = p + name.size();
        while (e < lower.size() && lower[e] == ' ') ++e;
        if (start && e < lower.size() && lower[e] == '=') {
            ++e;
            while (e < lower.size() && lower[e] == ' ') ++e;
            std::string v;
            if (e < value.size() && value[e] == '"') {
                const size_t close = value.find('"', e + 1);
                v = std::string(value.substr(e + 1, close == npos ? npos : close - e - 1));
            } else {
                const size_t end = value.find_first_of("; \t", e);
                v = std::string(value.substr(e, end == npos ? npos : end - e));
            }
            return v;
        }
        p += name.size();
    }
    return {};
}

void MimeTokens(const Fields& fields, Collector& out) {
    const std::string_view* ct = First(fields, "content-type");
    if (!ct) {
        out.Add("ct", "none");
    } else {
        // The media type is the text before the first ';', trimmed and lowered, e.g. "text/plain".
        std::string type = LowerAscii(Trim(std::string_view(*ct).substr(0, ct->find(';'))));
        out.Add("ct", type);
        const std::string charset = LowerAscii(ParamOf(*ct, "charset"));
        if (!charset.empty()) out.Add("ct.charset", charset);
        const std::string boundary = ParamOf(*ct, "boundary");
        if (!boundary.empty()) out.Add("ct.bnd", Shape(boundary));
    }
    if (const std::string_view* cte = First(fields, "content-transfer-encoding")) {
        out.Add("cte", LowerAscii(*cte));
    }
    if (const std::string_view* mailer = First(fields, "x-mailer")) {
        out.Add("mailer", AnsiLowerCase(*mailer));
        // The name is cut at the first blank, slash, parenthesis or digit: "ExampleMail/2.1" gives
        // "examplemail", while the full value goes to "mailer".
        out.Add("mailer.name", LowerAscii(mailer->substr(0, mailer->find_first_of(" /(0123456789"))));
    } else {
        out.Add("mailer", "none");
    }
    if (const std::string_view* agent = First(fields, "user-agent")) {
        out.Add("agent", LowerAscii(agent->substr(0, agent->find_first_of(" /(0123456789"))));
    }
    // Short values of a few fields that sending software sets one way or another.
    for (const char* name : {"x-priority", "x-msmail-priority", "importance", "precedence",
                             "mime-version", "x-mimeole", "errors-to", "x-spam-flag"}) {
        if (const std::string_view* v = First(fields, name)) {
            // Only the first 24 bytes of each value are kept.
            out.Add(std::string("v.") + name, LowerAscii(v->substr(0, 24)));
        }
    }
}

// Adds a "hdr" token for each field in header order; repeated names collapse at Take. A List-Id
// value is taken after its last '<', so a closing '>' stays in it.
void PresenceTokens(const Fields& fields, Collector& out) {
    for (const auto& f : fields) {
        out.Add("hdr", f.name);
        if (f.name.rfind("list-", 0) == 0) {
            out.Add("list", "yes");
            if (f.name == "list-id") {
                const size_t lt = f.value.rfind('<');
                out.Add("list.id", LowerAscii(lt == npos ? f.value : f.value.substr(lt + 1)));
            }
        }
    }
}

// 64-bit FNV-1a; passing a previous result as h chains pieces, so hashing "ab" equals hashing "b"
// seeded with the hash of "a".
uint64_t Fnv(std::string_view s, uint64_t h = 1469598103934665603ULL) {
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

}  // namespace

// A comma in the first 12 characters is taken to end a weekday. Up to six blank-separated parts
// are read and at least four are needed. Example: "Tue, 1 Jan 2002 10:00:00 +0300" gives day 1,
// month 1, year 2002, 10:00:00 and zone +180 minutes, so utc is the day count times 86400 plus
// 36000 minus 10800.
bool ParseMailDate(std::string_view text, int64_t& utc, int& zoneMinutes) {
    // [Wkd,] d Mon yyyy hh:mm[:ss] zone
    std::string s = LowerAscii(text);
    if (const size_t comma = s.find(','); comma != npos && comma < 12) s.erase(0, comma + 1);
    for (char& c : s) {
        if (c == '\t') c = ' ';
    }
    std::string_view parts[6];
    size_t count = 0;
    size_t p = 0;
    while (p < s.size() && count < 6) {
        while (p < s.size() && s[p] == ' ') ++p;
        const size_t e = s.find(' ', p);
        // The parts are views into the local copy s and are used only inside this function.
        if (p < s.size()) parts[count++] = std::string_view(s).substr(p, e == npos ? npos : e - p);
        p = e == npos ? s.size() : e;
    }
    if (count < 4) return false;
    auto number = [](std::string_view t, int& v) {
        if (t.empty() || t.size() > 4 || !std::all_of(t.begin(), t.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return false;
        v = 0;
        for (char c : t) v = v * 10 + (c - '0');
        return true;
    };
    int day = 0, year = 0, month = -1;
    if (!number(parts[0], day) || day < 1 || day > 31) return false;
    for (int m = 0; m < 12; ++m) {
        // Only the first three letters are compared, so "january" also matches.
        if (parts[1].substr(0, 3) == kMonths[m]) month = m + 1;
    }
    if (month < 0 || !number(parts[2], year)) return false;
    // A one- or two-digit year below 50 is 20xx, else 19xx: "07" gives 2007 and "99" gives 1999.
    if (parts[2].size() <= 2) year += year < 50 ? 2000 : 1900;
    int hh = 0, mm = 0, ss = 0;
    // The time as sscanf reads it; its first bytes are all it can read.
    char clock[16] = {};
    parts[3].copy(clock, sizeof clock - 1);
    // Seconds are optional (at least two fields must be read), and 60 is allowed for a leap
    // second.
    if (std::sscanf(clock, "%2d:%2d:%2d", &hh, &mm, &ss) < 2 || hh > 23 || mm > 59 || ss > 60) {
        return false;
    }
    zoneMinutes = 0;
    if (count > 4) {
        const std::string_view z = parts[4];
        // A numeric zone is a sign and at least four more bytes, of which only the first four
        // digits count. A named zone not in the table, or no zone at all, leaves 0.
        if ((z[0] == '+' || z[0] == '-') && z.size() >= 5) {
            int v = 0;
            if (!number(z.substr(1, 4), v)) return false;
            zoneMinutes = (v / 100) * 60 + v % 100;
            if (z[0] == '-') zoneMinutes = -zoneMinutes;
        } else {
            static const std::pair<const char*, int> names[] = {
                {"gmt", 0}, {"ut", 0}, {"utc", 0}, {"z", 0}, {"est", -300}, {"edt", -240},
                {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}};
            for (const auto& [name, minutes] : names) {
                if (z == name) zoneMinutes = minutes;
            }
        }
    }
    utc = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
          hh * 3600 + mm * 60 + ss - zoneMinutes * 60;
    return true;
}

namespace {

// The first non-empty Message-ID, lowered and without blanks, keys the message; the "mid" seed
// keeps these keys apart from the field-based ones. Otherwise the identifying fields are hashed in
// header order. Failing both, the raw lines up to the first empty one are hashed.
uint64_t KeyOf(const Fields& fields, const Lines& header) {
    for (const auto& f : fields) {
        if (f.name == "message-id") {
            std::string id = LowerAscii(f.value);
            std::erase_if(id, [](char c) { return c == ' ' || c == '\t'; });
            if (!id.empty()) return Fnv(id, Fnv("mid"));
        }
    }
    // The fields its sender and relays wrote, unfolded and with blanks collapsed: the same
    // message read from the server, from a stopped header or from a claim (which carries
    // lines the header model derives, and is folded by whoever saved it) has one key.
    static constexpr std::string_view kIdentifying[] = {"received", "date",     "from", "sender", "to",
                                                        "cc",       "reply-to", "subject", "content-type"};
    uint64_t h = Fnv("fields");
    bool any = false;
    for (const auto& f : fields) {
        if (std::find(std::begin(kIdentifying), std::end(kIdentifying), f.name) == std::end(kIdentifying))
            continue;
        any = true;
        h = Fnv(f.name, h);
        h = Fnv(":", h);
        // Runs of blanks hash as one blank and trailing blanks as none, so values that differ only
        // in spacing, including spacing from refolding, give one key.
        bool blank = false;
        for (char c : f.value) {
            if (c == ' ' || c == '\t') {
                blank = true;
                continue;
            }
            if (blank) h = Fnv(" ", h);
            blank = false;
            // Hashing byte by byte gives the same value as hashing the kept text in one call.
            h = Fnv(std::string_view(&c, 1), h);
        }
        h = Fnv("\n", h);
    }
    if (any) return h;
    // Nothing that names a message: the lines as they stand.
    h = Fnv("hdr");
    for (const auto& line : header) {
        if (line.empty()) break;
        h = Fnv(line, h);
        h = Fnv("\n", h);
    }
    return h;
}

}  // namespace

namespace {

// The key is taken before any token is added. The order of the calls fixes token order, and that
// decides what survives the Collector's caps: address tokens come first and presence tokens last.
void Tokenize(const Lines& header, uint64_t* key, Collector& out) {
    const Fields fields(header);
    if (key) *key = KeyOf(fields, header);
    AddressTokens(fields, out);
    SubjectTokens(fields, out);
    DateTokens(fields, out);
    ReceivedTokens(fields, out);
    MimeTokens(fields, out);
    PresenceTokens(fields, out);
}

}  // namespace

// Text tokens, for learning and for showing; the key is written only when key is not null.
std::vector<std::string> HeaderTokens(const Lines& header, uint64_t* key) {
    Collector out;
    Tokenize(header, key, out);
    return out.Take();
}

// The same tokens as HeaderTokens, but as hashes, for judging.
std::vector<uint64_t> HeaderTokenHashes(const Lines& header, uint64_t* key) {
    Collector out(true);
    Tokenize(header, key, out);
    return out.TakeHashes();
}

// The same key that HeaderTokens or HeaderTokenHashes would write, without making any tokens.
uint64_t MessageKey(const Lines& header) {
    return KeyOf(Fields(header), header);
}

}  // namespace obx
