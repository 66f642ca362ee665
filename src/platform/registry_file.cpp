/*
 * Implements the typed value helpers of Registry and FileRegistry, a hive kept in memory and
 * stored as REGEDIT4 text. The typed Read/Write methods turn numbers, flags and dates into
 * RegValue byte layouts and go only through the virtual GetValue and SetValue. FileRegistry maps
 * each lower-case, trimmed key path to its values in insertion order. Its constructor locks the
 * file's process-wide mutex for the object's lifetime and then parses the file. Every change sets
 * dirty_, and Flush serializes and writes only when dirty_ is set. Lines the parser cannot read
 * are skipped.
 */
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/text_file.h"

namespace obx {
namespace {

// Only sections under this root are loaded, and Serialize writes it in front of every key path.
constexpr const char* kRoot = "HKEY_CURRENT_USER";

// Only outer backslashes go: "\Software\X\" becomes "Software\X", and inner ones stay as written.
std::string Normalize(const std::string& key) {
    size_t b = 0, e = key.size();
    while (b < e && key[b] == '\\') ++b;
    while (e > b && key[e - 1] == '\\') --e;
    return key.substr(b, e - b);
}

std::string Lower(const std::string& s) {
    return AnsiLowerCase(s);
}

std::string InvalidType(const std::string& name) {
    return "Invalid data type for '" + name + "'";
}

// One lock per hive file: the load-change-write cycle of one opener at a time.
std::mutex& HiveMutex(const std::filesystem::path& file) {
    // Each mutex is created once per absolute, lexically normal path and never removed, so the
    // returned reference stays valid; guard protects only the map. Symlinks are not resolved, so
    // two links to one file get two mutexes.
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard g(guard);
    auto& m = locks[std::filesystem::absolute(file).lexically_normal().string()];
    if (!m)
        m = std::make_unique<std::mutex>();
    return *m;
}

// --- writing -----------------------------------------------------------------

std::string Quote(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // ParseQuoted undoes exactly this escaping, so any string without control characters reads
        // back as written.
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A string with such a byte, a newline for instance, cannot sit on one quoted line, so ValueText
// writes it as hex(1) bytes instead.
bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// regedit's layout: comma-separated hex bytes, lines broken with "\" near 80 columns.
std::string HexList(const std::string& prefix, const std::string& bytes) {
    std::string out = prefix;
    // col is the column on the current line; a continuation line starts with two blanks, hence col
    // = 2 after a break.
    size_t col = out.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
        out += b;
        col += 2;
        if (i + 1 < bytes.size()) {
            out += ',';
            ++col;
            // Each byte after the first adds three columns ("xx,"); the comma comes only between
            // bytes, so a line never ends with a dangling comma before the backslash.
            if (col >= 76) {
                out += "\\\r\n  ";
                col = 2;
            }
        }
    }
    return out;
}

std::string ValueText(const std::string& name, const RegValue& v) {
    // The empty name is the key's default value, written as @.
    const std::string lhs = (name.empty() ? std::string("@") : Quote(name)) + "=";
    if ((v.type == kRegSz) && !HasControl(v.data)) {
        return lhs + Quote(v.data);
    }
    // A DWORD whose data is not four bytes falls through to the hex(4) form, so its bytes survive
    // unchanged.
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        // The bytes are read little-endian: 01 00 00 00 gives n = 1, written as dword:00000001.
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
        char b[32];
        std::snprintf(b, sizeof b, "dword:%08x", n);
        return lhs + b;
    }
    if (v.type == kRegBinary) {
        return HexList(lhs + "hex:", v.data);
    }
    char t[32];
    // Any other kind carries its number in hex, so kRegMultiSz becomes "hex(7):".
    std::snprintf(t, sizeof t, "hex(%x):", v.type);
    std::string data = v.data;
    // A kRegSz gets here only when it holds control characters.
    if (v.type == kRegSz || v.type == kRegExpandSz) {
        data += '\0';  // the file form of a string carries its terminating zero
    }
    return HexList(lhs + t, data);
}

// --- reading -----------------------------------------------------------------

bool ParseQuoted(const std::string& s, size_t& pos, std::string& out) {
    // On success, pos stands just past the closing quote; without a closing quote the result is
    // false.
    if (pos >= s.size() || s[pos] != '"')
        return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"')
            return true;
        if (c == '\\' && pos < s.size()) {
            out += s[pos++];
            continue;
        }
        out += c;
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes are comma-separated, with blanks allowed around them. Text that is empty or only blanks
// gives zero bytes. A lone digit before a comma or the end is a byte of its own, so "a,0f" gives
// 0a 0f.
std::optional<std::string> ParseHexBytes(const std::string& s) {
    std::string out;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    skip();
    if (i == s.size())
        return out;
    for (;;) {
        skip();
        if (i >= s.size())
            return std::nullopt;  // a trailing comma
        const int hi = i < s.size() ? HexDigit(s[i]) : -1;
        const int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (hi < 0)
            return std::nullopt;
        // For "1,2", lo is HexDigit(',') = -1, so only one digit is used and the byte is 01.
        if (lo < 0) {
            out += static_cast<char>(hi);
            ++i;
        } else {
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        skip();
        if (i == s.size())
            return out;
        if (s[i] != ',')
            return std::nullopt;
        ++i;
    }
}

std::optional<RegValue> ParseValue(const std::string& v) {
    // Text after the closing quote is ignored.
    if (!v.empty() && v[0] == '"') {
        size_t pos = 0;
        std::string text;
        if (!ParseQuoted(v, pos, text))
            return std::nullopt;
        return RegValue::String(std::move(text));
    }
    const std::string low = Lower(v);
    // The prefix is matched in any case, but the digits come from the original text. One to eight
    // hex digits always fit in 32 bits, and blanks among them make the value fail.
    if (low.rfind("dword:", 0) == 0) {
        const std::string digits = v.substr(6);
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0)
                return std::nullopt;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        return RegValue::Dword(n);
    }
    // "hex:" means binary; "hex(n):" gives kind n in hex, so "hex(2):" is kRegExpandSz. Empty
    // parentheses are rejected.
    if (low.rfind("hex", 0) == 0) {
        uint32_t type = kRegBinary;
        size_t pos = 3;
        if (pos < v.size() && v[pos] == '(') {
            const size_t close = v.find(')', pos);
            if (close == std::string::npos || close == pos + 1)
                return std::nullopt;
            type = 0;
            for (size_t i = pos + 1; i < close; ++i) {
                const int d = HexDigit(v[i]);
                if (d < 0)
                    return std::nullopt;
                type = type * 16 + static_cast<uint32_t>(d);
            }
            pos = close + 1;
        }
        if (pos >= v.size() || v[pos] != ':')
            return std::nullopt;
        auto bytes = ParseHexBytes(v.substr(pos + 1));
        if (!bytes)
            return std::nullopt;
        // This drops the one terminating zero that ValueText adds to the two string kinds.
        if ((type == kRegSz || type == kRegExpandSz) && !bytes->empty() && bytes->back() == '\0') {
            bytes->pop_back();
        }
        return RegValue{type, std::move(*bytes)};
    }
    return std::nullopt;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return s.substr(i);
}

}  // namespace

RegValue RegValue::String(std::string text) {
    return RegValue{kRegSz, std::move(text)};
}

RegValue RegValue::Dword(uint32_t value) {
    // The least significant byte comes first: 0x12345678 is stored as 78 56 34 12.
    std::string d(4, '\0');
    for (int i = 0; i < 4; ++i)
        d[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return RegValue{kRegDword, std::move(d)};
}

RegValue RegValue::Binary(std::string bytes) {
    return RegValue{kRegBinary, std::move(bytes)};
}

// --- typed access -----------------------------------------------------------------

std::optional<std::string> Registry::ReadString(const std::string& key,
                                                const std::string& name) const {
    auto v = GetValue(key, name);
    if (!v)
        return std::nullopt;
    // Any kind other than the two string kinds throws instead of reading as missing.
    if (v->type != kRegSz && v->type != kRegExpandSz)
        throw RegistryError(InvalidType(name));
    // A string stored with its terminating zero reads without it.
    const size_t z = v->data.find('\0');
    // Text stops at the first zero byte, even one in the middle of the data.
    return z == std::string::npos ? v->data : v->data.substr(0, z);
}

std::optional<int32_t> Registry::ReadInteger(const std::string& key,
                                             const std::string& name) const {
    auto v = GetValue(key, name);
    if (!v)
        return std::nullopt;
    if (v->type != kRegDword || v->data.size() != 4)
        throw RegistryError(InvalidType(name));
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | static_cast<unsigned char>(v->data[static_cast<size_t>(i)]);
    // Values from 0x80000000 up read as negative: ffffffff gives -1, which is what WriteInteger
    // stores for -1.
    return static_cast<int32_t>(n);
}

std::optional<bool> Registry::ReadBool(const std::string& key, const std::string& name) const {
    auto n = ReadInteger(key, name);
    if (!n)
        return std::nullopt;
    return *n != 0;
}

std::optional<OleDate> Registry::ReadDateTime(const std::string& key,
                                              const std::string& name) const {
    auto v = GetValue(key, name);
    if (!v)
        return std::nullopt;
    if (v->type != kRegBinary || v->data.size() != 8)
        throw RegistryError(InvalidType(name));
    // The eight bytes are put together little-endian and reinterpreted as the raw bits of a
    // double, the same layout WriteDateTime writes.
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i)
        bits = (bits << 8) | static_cast<unsigned char>(v->data[static_cast<size_t>(i)]);
    return std::bit_cast<double>(bits);
}

void Registry::WriteString(const std::string& key, const std::string& name,
                           const std::string& text) {
    SetValue(key, name, RegValue::String(text));
}

void Registry::WriteInteger(const std::string& key, const std::string& name, int32_t value) {
    SetValue(key, name, RegValue::Dword(static_cast<uint32_t>(value)));
}

void Registry::WriteBool(const std::string& key, const std::string& name, bool value) {
    WriteInteger(key, name, value ? 1 : 0);
}

void Registry::WriteDateTime(const std::string& key, const std::string& name, OleDate value) {
    // The date is stored as the double's raw bits, as binary; ReadDateTime accepts only this
    // eight-byte form.
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    std::string d(8, '\0');
    for (int i = 0; i < 8; ++i)
        d[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    SetValue(key, name, RegValue::Binary(std::move(d)));
}

// --- the file hive -------------------------------------------------------------------

struct FileRegistry::Lock {
    // Keeping the unique_lock in a member holds the hive mutex until the FileRegistry is
    // destroyed.
    std::unique_lock<std::mutex> hold;
};

// file_ is declared before lock_, so HiveMutex sees the path after it has been moved in. The mutex
// is not recursive, so a second FileRegistry on the same file in the same thread blocks forever.
FileRegistry::FileRegistry(std::filesystem::path file)
    : file_(std::move(file)),
      lock_(std::make_unique<Lock>(Lock{std::unique_lock(HiveMutex(file_))})) {
    // A missing file leaves the hive empty; only a file that exists yet cannot be read is an
    // error.
    if (auto bytes = ReadFileBytes(file_)) {
        Parse(*bytes);
    } else if (std::error_code ec; std::filesystem::exists(file_, ec)) {
        // Taken for empty, its values would be lost at the next save.
        throw std::runtime_error("Cannot read " + file_.string());
    }
}

FileRegistry::~FileRegistry() = default;

FileRegistry::Key* FileRegistry::Find(const std::string& key) {
    // Lookup uses the trimmed lower-case path, so "\software\X" and "Software\x\" find the same
    // key.
    auto it = keys_.find(Lower(Normalize(key)));
    return it == keys_.end() ? nullptr : &it->second;
}

const FileRegistry::Key* FileRegistry::Find(const std::string& key) const {
    auto it = keys_.find(Lower(Normalize(key)));
    return it == keys_.end() ? nullptr : &it->second;
}

FileRegistry::Key& FileRegistry::Ensure(const std::string& key) {
    const std::string path = Normalize(key);
    // The first spelling of a key is kept for display; later spellings do not change it. Only a
    // newly added key marks the hive dirty.
    auto [it, added] = keys_.try_emplace(Lower(path));
    if (added) {
        it->second.path = path;
        dirty_ = true;
    }
    return it->second;
}

bool FileRegistry::KeyExists(const std::string& key) const {
    const std::string low = Lower(Normalize(key));
    if (keys_.count(low))
        return true;
    // A key exists while any key below it does.
    const std::string prefix = low + "\\";
    // The map is sorted, so the first key at or after "a\" starts with that prefix if any key
    // below "a" exists.
    auto it = keys_.lower_bound(prefix);
    return it != keys_.end() && it->first.rfind(prefix, 0) == 0;
}

void FileRegistry::CreateKey(const std::string& key) {
    Ensure(key);
}

void FileRegistry::DeleteKey(const std::string& key) {
    const std::string low = Lower(Normalize(key));
    const std::string prefix = low + "\\";
    // The prefix ends in a backslash, so deleting "ab" keeps a sibling "abc". Deleting a key that
    // is missing changes nothing.
    for (auto it = keys_.begin(); it != keys_.end();) {
        if (it->first == low || it->first.rfind(prefix, 0) == 0) {
            it = keys_.erase(it);
            dirty_ = true;
        } else {
            ++it;
        }
    }
}

std::vector<std::string> FileRegistry::SubKeys(const std::string& key) const {
    const std::string low = Lower(Normalize(key));
    // An empty key lists the top-level keys, because every path matches the empty prefix.
    const std::string prefix = low.empty() ? "" : low + "\\";
    std::vector<std::string> out;
    std::vector<std::string> seen;
    for (const auto& [lowPath, k] : keys_) {
        if (lowPath.rfind(prefix, 0) != 0 || lowPath.size() == prefix.size())
            continue;
        // Keys "software\a" and "software\a\b" both give the child "a", listed once. A child known
        // only from a deeper key is listed too, spelled as that key stores it.
        const size_t end = lowPath.find('\\', prefix.size());
        const std::string child = lowPath.substr(prefix.size(), end - prefix.size());
        if (std::find(seen.begin(), seen.end(), child) != seen.end())
            continue;
        seen.push_back(child);
        out.push_back(k.path.substr(prefix.size(), child.size()));
    }
    return out;
}

std::vector<std::string> FileRegistry::ValueNames(const std::string& key) const {
    std::vector<std::string> out;
    if (const Key* k = Find(key)) {
        for (const auto& [name, v] : k->values) out.push_back(name);
    }
    return out;
}

std::optional<RegValue> FileRegistry::GetValue(const std::string& key,
                                               const std::string& name) const {
    const Key* k = Find(key);
    if (!k)
        return std::nullopt;
    const std::string low = Lower(name);
    for (const auto& [n, v] : k->values) {
        // Names match without regard to case, and the first match wins.
        if (Lower(n) == low)
            return v;
    }
    return std::nullopt;
}

void FileRegistry::SetValue(const std::string& key, const std::string& name,
                            const RegValue& value) {
    Key& k = Ensure(key);
    const std::string low = Lower(name);
    // Setting a value always marks the hive dirty, even when the value is unchanged. A replaced
    // value keeps its old name spelling and its place in the list.
    dirty_ = true;
    for (auto& [n, v] : k.values) {
        if (Lower(n) == low) {
            v = value;
            return;
        }
    }
    k.values.emplace_back(name, value);
}

void FileRegistry::DeleteValue(const std::string& key, const std::string& name) {
    Key* k = Find(key);
    if (!k)
        return;
    const std::string low = Lower(name);
    auto& vals = k->values;
    const auto before = vals.size();
    vals.erase(std::remove_if(vals.begin(), vals.end(),
                              [&](const auto& p) { return Lower(p.first) == low; }),
               vals.end());
    // Only an actual removal marks the hive dirty.
    dirty_ = dirty_ || vals.size() != before;
}

void FileRegistry::Flush() {
    // With nothing changed since loading or the last Flush, nothing is written, and a missing file
    // is not created.
    if (!dirty_)
        return;
    std::error_code ec;
    if (file_.has_parent_path() && !std::filesystem::exists(file_.parent_path(), ec)) {
        // Without an error_code this throws on failure, and std::filesystem::filesystem_error is a
        // std::runtime_error. Only the innermost folder is restricted to its owner.
        std::filesystem::create_directories(file_.parent_path());
        std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
    }
    // Passwords are kept in it: readable by the owner only.
    WriteFileAtomic(file_, Serialize(), 0600);
    // If the write throws, this line is not reached, so the changes stay pending.
    dirty_ = false;
}

std::string FileRegistry::Serialize() const {
    // Keys are written in the map's lower-case path order, so a parent comes before its children.
    // The root key is written as plain [HKEY_CURRENT_USER].
    std::string out = "REGEDIT4\r\n";
    for (const auto& [low, k] : keys_) {
        out += "\r\n[";
        out += kRoot;
        if (!k.path.empty())
            out += "\\" + k.path;
        out += "]\r\n";
        for (const auto& [name, v] : k.values) {
            out += ValueText(name, v);
            out += "\r\n";
        }
    }
    return out;
}

void FileRegistry::Parse(const std::string& text) {
    const Lines lines = SplitLines(text);
    Key* current = nullptr;
    const std::string root = Lower(kRoot);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = TrimRight(TrimLeft(lines[i]));
        // Blank lines and ';' comment lines are skipped.
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // A header without a closing bracket resets the section, so the values after it are
            // dropped until the next valid header.
            current = nullptr;
            if (line.back() != ']')
                continue;
            const std::string path = line.substr(1, line.size() - 2);
            const std::string low = Lower(path);
            // Keys of other roots and removals are not part of this hive.
            if (low == root) {
                current = &Ensure("");
            } else if (low.rfind(root + "\\", 0) == 0) {
                current = &Ensure(path.substr(root.size() + 1));
            }
            continue;
        }
        std::string name;
        size_t pos = 0;
        // @ stands for the default value, kept under the empty name.
        if (line[0] == '@') {
            pos = 1;
        } else if (!ParseQuoted(line, pos, name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=')
            continue;
        std::string value = TrimLeft(line.substr(pos + 1));
        // Long hex lists continue on the next lines after a trailing backslash.
        if (Lower(value).rfind("hex", 0) == 0) {
            while (!value.empty() && value.back() == '\\' && i + 1 < lines.size()) {
                value.pop_back();
                value += TrimRight(TrimLeft(lines[++i]));
            }
        }
        // Continuation lines are used up even outside a section, so they are never read as entries
        // of their own.
        if (!current)
            continue;
        // Values that cannot be parsed are dropped. A name that appears twice ends with its later
        // value, because SetValue replaces a match found without regard to case.
        if (auto v = ParseValue(value)) {
            SetValue(current->path, name, *v);
        }
    }
    // The Ensure and SetValue calls above set dirty_, but what was just loaded counts as saved, so
    // only later changes make Flush write.
    dirty_ = false;
}

std::filesystem::path UserHiveFile() {
    return std::filesystem::path(ConfigFolder()) / "registry.reg";
}

std::unique_ptr<Registry> OpenUserRegistry() {
    return std::make_unique<FileRegistry>(UserHiveFile());
}

}  // namespace obx
