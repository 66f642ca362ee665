#include "lists/address_book.h"

#include <algorithm>
#include <stdexcept>

#include "platform/cp1251.h"
#include "platform/registry.h"
#include "platform/text_file.h"

namespace obx {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

// The position of the first c outside double quotes, or npos.
size_t FindUnquoted(std::string_view s, char c, size_t from = 0) {
    bool quoted = false;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == c && !quoted)
            return i;
    }
    return std::string_view::npos;
}

std::vector<std::string_view> SplitUnquoted(std::string_view s, char c) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t at = FindUnquoted(s, c, start);
        parts.push_back(
            s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string DecodeQp(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '=' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string DecodeBase64(std::string_view s) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : s) {
        const size_t v = kAlphabet.find(c);
        if (v == std::string_view::npos)
            continue;  // padding and line breaks
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

bool IsUtf8WithHighBytes(std::string_view s) {
    bool high = false;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int follow = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        high = true;
        if ((c & 0xE0) == 0xC0 && c >= 0xC2)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
            follow = 3;
        else
            return false;
        if (i + static_cast<size_t>(follow) >= s.size())
            return false;
        for (int k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0xC0) != 0x80)
                return false;
        }
        i += static_cast<size_t>(follow) + 1;
    }
    return high;
}

std::string Unescape(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            const char n = s[++i];
            out += (n == 'n' || n == 'N') ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Property {
    std::string name;  // upper case, without its group
    std::string encoding;
    std::string charset;
    std::string value;  // as written
};

Property ParseProperty(std::string_view line) {
    Property p;
    const size_t colon = FindUnquoted(line, ':');
    if (colon == std::string_view::npos)
        return p;
    p.value = std::string(line.substr(colon + 1));
    const auto head = SplitUnquoted(line.substr(0, colon), ';');
    std::string_view name = head.front();
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos)
        name.remove_prefix(dot + 1);  // "item1.EMAIL"
    p.name = Upper(name);
    for (size_t i = 1; i < head.size(); ++i) {
        const std::string param = Upper(head[i]);
        const size_t eq = param.find('=');
        const std::string key = eq == std::string::npos ? std::string() : param.substr(0, eq);
        std::string value = eq == std::string::npos ? param : param.substr(eq + 1);
        std::erase(value, '"');
        if (key == "ENCODING" ||
            (key.empty() && (value == "QUOTED-PRINTABLE" || value == "BASE64")))
            p.encoding = value;
        else if (key == "CHARSET")
            p.charset = value;
    }
    return p;
}

// Physical lines to properties: a line that begins with a blank or a TAB continues the
// one before (the fold's blank goes), and so does every line after a quoted-printable
// value that ends in a soft break "=". Whether a property is quoted-printable is known
// once the colon after its name is seen; the search for it goes on from where it stopped,
// so a property folded over many lines is read in one pass.
Lines Unfold(std::string_view text) {
    Lines physical = SplitLines(std::string(text));
    Lines logical;
    bool softBreak = false;
    size_t scanned = 0;     // how far the current property was searched for its colon
    bool quoted = false;    // inside double quotes at that point
    bool named = false;     // its colon was found
    bool qp = false;        // and its parameters name quoted-printable
    for (const std::string& line : physical) {
        if (softBreak && !logical.empty()) {
            logical.back().pop_back();
            logical.back() += line;
        } else if (!logical.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            logical.back().append(line, 1);
        } else {
            logical.push_back(line);
            scanned = 0;
            quoted = false;
            named = false;
            qp = false;
        }
        const std::string& last = logical.back();
        if (!named) {
            for (; scanned < last.size(); ++scanned) {
                if (last[scanned] == '"') {
                    quoted = !quoted;
                } else if (last[scanned] == ':' && !quoted) {
                    named = true;
                    qp = Upper(std::string_view(last).substr(0, scanned)).find("QUOTED-PRINTABLE") !=
                         std::string::npos;
                    break;
                }
            }
        }
        softBreak = qp && !last.empty() && last.back() == '=';
    }
    return logical;
}

std::string DecodeValue(const Property& p) {
    std::string value = p.value;
    if (p.encoding == "QUOTED-PRINTABLE")
        value = DecodeQp(value);
    else if (p.encoding == "BASE64" || p.encoding == "B")
        value = DecodeBase64(value);
    else
        value = Unescape(value);
    if (p.charset == "UTF-8" || (p.charset.empty() && IsUtf8WithHighBytes(value)))
        value = Utf8ToCp1251(value);
    return value;
}

std::string Trimmed(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos)
        return {};
    return std::string(s.substr(b, s.find_last_not_of(" \t") - b + 1));
}

}  // namespace

std::vector<std::string> ParseVCardAddresses(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    std::vector<std::string> addresses;
    int depth = 0;
    bool anyCard = false;
    for (const std::string& line : Unfold(text)) {
        const Property p = ParseProperty(line);
        const std::string value = Upper(Trimmed(p.value));
        if (p.name == "BEGIN" && value == "VCARD") {
            ++depth;
            anyCard = true;
        } else if (p.name == "END" && value == "VCARD") {
            depth = std::max(0, depth - 1);
        } else if (p.name == "EMAIL" && depth > 0) {
            std::string address = Trimmed(DecodeValue(p));
            if (Upper(address).starts_with("MAILTO:"))
                address.erase(0, 7);
            address = AnsiLowerCase(address);
            // A decoded line break or control byte is no part of an address: such a value
            // would become list lines of its own.
            const bool control = std::any_of(address.begin(), address.end(), [](char c) {
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            });
            if (!address.empty() && !control)
                addresses.push_back(std::move(address));
        }
    }
    if (!anyCard)
        throw std::runtime_error("No vCard in the address book");
    return addresses;
}

std::vector<std::string> VCardAddressBook::LoadWABFromFile(const std::filesystem::path& path) {
    if (path.empty())
        throw std::runtime_error("No address book file");
    // Never a pipe or a device (the read would wait for ever), never more than a book.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw std::runtime_error("Not an address book file: " + path.string());
    const uintmax_t size = std::filesystem::exists(status) ? std::filesystem::file_size(path, ec) : 0;
    if (!ec && size > kMaxBookBytes)
        throw std::runtime_error("The address book is too large: " + path.string());
    const auto bytes = ReadFileBytes(path);
    if (!bytes)
        throw std::runtime_error("Cannot read the address book " + path.string());
    return ParseVCardAddresses(*bytes);
}

std::filesystem::path VCardAddressBook::DefaultBook() const {
    try {
        FileRegistry hive(UserHiveFile());
        return hive.ReadString("Software\\Microsoft\\WAB\\WAB4\\Wab File Name", "").value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::string> OfferAddresses(std::vector<std::string> book,
                                        const std::vector<ListEntry>& rows) {
    std::stable_sort(book.begin(), book.end(), [](const std::string& a, const std::string& b) {
        const std::string la = AnsiLowerCase(a), lb = AnsiLowerCase(b);
        return std::lexicographical_compare(
            la.begin(), la.end(), lb.begin(), lb.end(), [](char x, char y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
            });
    });
    // Only what the list's own dialogs would take ("@" alone, "." or a value with a line
    // break in it would match far more senders than the one meant).
    std::erase_if(book,
                  [&](const std::string& a) { return !ValidEmail(a) || IsPresent(rows, a); });
    return book;
}

}  // namespace obx
