/*
 * Turns language files into the lines the windows apply and into a label-text map, and picks,
 * lists and switches the file in force. LoadLanguage ties it together: LanguageInForce chooses the
 * path, ReadCapped reads it, ParseLanguageFile splits it into LangLines that carry the kind and
 * property in force, and LabelTextsOf keeps the entries directly under named windows for
 * SetLabelTexts. SwitchLanguage only changes which file LanguageInForce finds first, by writing
 * the user's default.lng, so a new choice shows on the next LoadLanguage.
 */
#include "config/language_file.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "platform/paths.h"
#include "platform/text_file.h"

namespace obx {
namespace {

// Cap on the bytes read from one language file; nothing past it is read.
constexpr size_t kMaxLanguageFile = 1 << 20;

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a<br>b<br>" gives "a\rb\r".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

std::optional<std::string> ReadCapped(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    if (!f)
        return std::nullopt;
    // The buffer is sized to the cap and then shrunk to what was read, so a file larger than 1 MiB
    // yields only its first 1 MiB.
    std::string text(kMaxLanguageFile, '\0');
    f.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(f.gcount()));
    // A short read sets eof and fail but not bad, so only bad marks a read error.
    if (f.bad())
        return std::nullopt;
    return text;
}

}  // namespace

std::vector<LangLine> ParseLanguageFile(const std::string& bytes) {
    std::vector<LangLine> out;
    std::string kind, property;
    // Lines end at CR, LF or CR LF.
    std::vector<std::string> lines;
    std::string cur;
    // Example: "a\r\nb\rc\n" gives "a", "b", "c" and a final empty line, which the second loop
    // skips.
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    for (std::string line : lines) {
        // TABs are removed anywhere in the line, not only as indentation, so they never reach
        // names or texts.
        line.erase(std::remove(line.begin(), line.end(), '\t'), line.end());
        if (line.empty())
            continue;
        switch (line[0]) {
            case '#':
                break;
            case '[': {
                LangLine l;
                l.type = LangLine::Type::Window;
                // Drops the first and last characters, the brackets: "[Main=Caption]" gives name
                // Main and text Caption. Without "=", both stay empty, which LabelTextsOf reads as
                // a window of no name.
                const std::string inner = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
                const size_t eq = inner.find('=');
                if (eq != std::string::npos) {
                    l.name = inner.substr(0, eq);
                    l.text = inner.substr(eq + 1);
                }
                l.kind = kind;
                l.property = property;
                out.push_back(l);
                break;
            }
            case '&':
                // Everything after "&" is the child's name; the kind and property in force go with
                // it.
                out.push_back(LangLine{LangLine::Type::Step, line.substr(1), {}, kind, property});
                break;
            case '*':
                // Kind and property stay in force for every later line, across window headers too,
                // until another "*" or "!" line replaces them.
                kind = line.substr(1);
                break;
            case '!':
                property = line.substr(1);
                break;
            // Any other line is an entry: the text before the first "=" is the component name and
            // the rest is its text. A line without "=" is all name and no text.
            default: {
                const size_t eq = line.find('=');
                LangLine l;
                l.name = line.substr(0, eq);
                l.text = eq == std::string::npos ? std::string() : ReplaceAll(line.substr(eq + 1), "<br>", "\r");
                l.kind = kind;
                l.property = property;
                out.push_back(l);
            }
        }
    }
    return out;
}

LabelTextMap LabelTextsOf(const std::vector<LangLine>& lines) {
    LabelTextMap out;
    std::string window;
    // True only while the lines follow a named window header with no step line in between; entries
    // under a step belong to a child and are not label texts.
    bool direct = false;
    for (const LangLine& l : lines) {
        if (l.type == LangLine::Type::Window) {
            window = l.name;
            direct = !window.empty();
        } else if (l.type == LangLine::Type::Step) {
            direct = false;
        } else if (direct) {
            // A later entry for the same window and component overwrites the earlier one.
            out[{window, l.name}] = l.text;
        }
    }
    return out;
}

LanguageFolders LanguageFoldersFor(const std::filesystem::path& obxDataFolder) {
    return LanguageFolders{std::filesystem::path(ResourceFolder()) / "langs", obxDataFolder};
}

std::string LocaleNameFromEnvironment() {
    // LANGUAGE names the languages of messages ahead of the locale, as gettext reads it.
    if (const char* v = std::getenv("LANGUAGE"); v && *v)
        return std::string(v).substr(0, std::string(v).find(':'));
    // An empty variable counts as unset and the next one is tried; when none is set, the name is
    // empty.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(name); v && *v)
            return v;
    }
    return {};
}

std::filesystem::path LanguageInForce(const LanguageFolders& folders, const std::string& localeName) {
    // The error_code overloads make a path that cannot be checked count as absent instead of
    // throwing.
    std::error_code ec;
    const auto user = folders.user / "default.lng";
    if (std::filesystem::exists(user, ec))
        return user;
    // A prefix test: "ru", "ru_RU.UTF-8" and "russian" all select the shipped Russian file.
    if (localeName.rfind("ru", 0) == 0) {
        const auto russian = folders.shipped / "russian.lng";
        if (std::filesystem::exists(russian, ec))
            return russian;
    }
    const auto shipped = folders.shipped / "default.lng";
    if (std::filesystem::exists(shipped, ec))
        return shipped;
    return {};
}

std::vector<std::string> EnumLangs(const LanguageFolders& folders) {
    std::vector<std::string> out;
    std::error_code ec;
    // A missing or unreadable folder gives an empty list; names come in the iterator's order,
    // unsorted.
    for (const auto& e : std::filesystem::directory_iterator(folders.shipped, ec)) {
        const std::string name = e.path().filename().string();
        // The name must be longer than four characters, so a file named only ".lng" is skipped;
        // "german.lng" gives "german".
        if (name.size() > 4 && name.substr(name.size() - 4) == ".lng" && name != "default.lng")
            out.push_back(name.substr(0, name.size() - 4));
    }
    return out;
}

bool SwitchLanguage(const LanguageFolders& folders, const std::string& name, std::string& why) {
    // The name is joined to the shipped folder, so a "/" is refused to keep the path inside it.
    // "default" is refused because the user's copy bears that name.
    if (name.empty() || name == "default" || name.find('/') != std::string::npos) {
        why = "no such language";
        return false;
    }
    const auto source = folders.shipped / (name + ".lng");
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec)) {
        why = source.string() + ": no such file";
        return false;
    }
    // The file is read before the user folder is touched, so a file that fails to read changes
    // nothing.
    const std::optional<std::string> bytes = ReadCapped(source);
    if (!bytes) {
        why = source.string() + ": cannot be read";
        return false;
    }
    try {
        // Any exception from making the folder or writing the file comes back as the reason text,
        // with false.
        std::filesystem::create_directories(folders.user);
        // The whole file beside "default.lng" first, then renamed over it.
        WriteFileAtomic(folders.user / "default.lng", *bytes);
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
    return true;
}

std::vector<LangLine> LoadLanguage(const LanguageFolders& folders, const std::string& localeName) {
    const auto file = LanguageInForce(folders, localeName);
    // No file in force and a file that cannot be opened both give no lines.
    const std::optional<std::string> bytes = file.empty() ? std::nullopt : ReadCapped(file);
    std::vector<LangLine> lines = bytes ? ParseLanguageFile(*bytes) : std::vector<LangLine>{};
    // Called even with no lines, so an empty map replaces the label texts of any language loaded
    // before.
    SetLabelTexts(LabelTextsOf(lines));
    return lines;
}

}  // namespace obx
