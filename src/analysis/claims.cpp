/*
 * Sends the spam claims put in the claims folder to the service and keeps the Claims counter and
 * black list in step. ClaimsMonitor::Run lists the regular ".eml" files there in name order, loads
 * each one's Values through the hooks, may add its sender to the black list, posts it with up to
 * three tries, and deletes and counts it once accepted. The free functions parse RFC 822 dates,
 * build the posted form body, and name and write new claim files without replacing others. Queued
 * answers are sent last.
 */
#include "analysis/claims.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include <unistd.h>

#include "analysis/header_decoder.h"
#include "analysis/message_header.h"
#include "analysis/name_value_list.h"
#include "analysis/text_util.h"
#include "lists/list_entries.h"
#include "lists/list_files.h"

#include "platform/label_texts.h"
#include "platform/local_time.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/paths.h"

namespace obx {

namespace {

// "+hhmm" or "-hhmm" becomes minutes east of UTC: "+0530" gives 5*60+30 = 330 and "-0800" gives
// -480; otherwise a few named zones, any other single letter as 0, and nullopt for the rest.
std::optional<int> ZoneMinutes(const std::string& zone) {
    if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') &&
        std::all_of(zone.begin() + 1, zone.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        const int v =
            ((zone[1] - '0') * 10 + (zone[2] - '0')) * 60 + (zone[3] - '0') * 10 + (zone[4] - '0');
        return zone[0] == '-' ? -v : v;
    }
    static const std::pair<const char*, int> kNames[] = {
        {"ut", 0},        {"utc", 0},       {"gmt", 0},       {"z", 0},
        {"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60}, {"cdt", -5 * 60},
        {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60}};
    const std::string z = LowerAscii(zone);
    for (const auto& [name, minutes] : kNames) {
        if (z == name)
            return minutes;
    }
    if (z.size() == 1 && std::isalpha(static_cast<unsigned char>(z[0]))) {
        return 0;  // military zones are too often wrong to trust
    }
    return std::nullopt;
}

// The text after the first '=' of the first line whose lowercased key equals key, which must
// itself be lowercase; an absent key gives an empty string.
std::string ValueOf(const Lines& values, const std::string& key) {
    for (const auto& line : values) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && LowerAscii(std::string_view(line).substr(0, eq)) == key) {
            return line.substr(eq + 1);
        }
    }
    return {};
}

bool IsEml(const std::filesystem::path& p) {
    const std::string name = p.filename().string();
    return name.size() >= 4 && LowerAscii(std::string_view(name).substr(name.size() - 4)) == ".eml";
}

}  // namespace

// Drops everything from the first '(' and turns commas and tabs into blanks, then reads
// blank-separated tokens: an optional weekday, day, month, year, time and an optional zone.
std::optional<OleDate> Rfc822DateToLocal(std::string_view text) {
    std::string s(text);
    if (const size_t paren = s.find('('); paren != std::string::npos) {
        s.erase(paren);  // trailing comment such as "(CET)"
    }
    for (char& c : s) {
        if (c == ',' || c == '\t')
            c = ' ';
    }
    std::vector<std::string> tokens;
    for (size_t i = 0; i < s.size();) {
        while (i < s.size() && s[i] == ' ') ++i;
        const size_t start = i;
        while (i < s.size() && s[i] != ' ') ++i;
        if (i > start)
            tokens.push_back(s.substr(start, i - start));
    }
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    size_t t = 0;
    // Any first token not starting with a digit is taken as the weekday and skipped.
    if (t < tokens.size() && !std::isdigit(static_cast<unsigned char>(tokens[t][0]))) {
        ++t;  // day of the week
    }
    if (tokens.size() < t + 4)
        return std::nullopt;
    const auto day = ParseInt(tokens[t]);
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        // Matched by prefix, so a full name such as "March" is taken as well as "Mar".
        if (LowerAscii(tokens[t + 1]).rfind(kMonths[m], 0) == 0)
            month = m + 1;
    }
    auto year = ParseInt(tokens[t + 2]);
    if (!day || !year || month == 0 || *day < 1 || *day > 31)
        return std::nullopt;
    // Two-digit years are windowed: 49 becomes 2049 and 50 becomes 1950.
    if (tokens[t + 2].size() <= 2)
        *year += *year < 50 ? 2000 : 1900;
    int hms[3] = {0, 0, 0};
    {
        const std::string& time = tokens[t + 3];
        size_t part = 0, pos = 0;
        // Hours and minutes are required, seconds optional: "10:30" gives 10, 30, 0, while "10"
        // alone is refused; 60 seconds is let through for a leap second.
        while (part < 3 && pos <= time.size()) {
            const size_t colon = time.find(':', pos);
            const auto v = ParseInt(
                time.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos));
            if (!v)
                return std::nullopt;
            hms[part++] = *v;
            if (colon == std::string::npos)
                break;
            pos = colon + 1;
        }
        if (part < 2 || hms[0] > 23 || hms[1] > 59 || hms[2] > 60)
            return std::nullopt;
    }
    int zone = 0;
    // A zone token that is present but unknown rejects the whole date; a missing one counts as
    // UTC.
    if (tokens.size() > t + 4) {
        const auto z = ZoneMinutes(tokens[t + 4]);
        if (!z)
            return std::nullopt;
        zone = *z;
    }
    // Subtracting the offset turns wall time into UTC: a "+0100" stamp loses 3600 seconds before
    // the conversion to local time.
    const int64_t unixSeconds = DaysFromCivil(*year, month, *day) * 86400 + hms[0] * 3600 +
                                hms[1] * 60 + hms[2] - zone * 60;
    return UnixToLocal(unixSeconds);
}

// Each Values line becomes "PARAM<key>=" plus httpTran of the line with every "key=" taken out,
// then "&": "from-address=a@b" gives "PARAMfrom-address=" and the encoded "a@b". A line without
// '=' has an empty key. The email and a time stamp end the body.
std::string ClaimBody(const Lines& values, const std::string& email, OleDate now,
                      char decimalSeparator,
                      const std::function<std::string(const std::string&)>& httpTran) {
    std::string body;
    for (const auto& line : values) {
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
        const std::string marker = key + "=";
        std::string rest = line;
        for (size_t p = rest.find(marker); p != std::string::npos; p = rest.find(marker, p)) {
            rest.erase(p, marker.size());
        }
        body += "PARAM" + key + "=" + httpTran(rest) + "&";
    }
    body += "email=" + email;
    body += "&rand=" + FormatGeneral(now, decimalSeparator);
    return body;
}

std::filesystem::path ClaimsFolder(const Settings& sets) {
    if (sets.SpamFolder.empty()) {
        return {};  // never the root folder
    }
    std::string folder = sets.SpamFolder;
    // A trailing separator is added so callers can append file names; either slash counts.
    if (folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

// Reads at most kClaimHeaderLimit bytes line by line (CR, LF or CRLF), skipping leading blank
// lines, folded lines and lines without a colon; true on the first field named From, Received,
// Message-ID or Subject, case and blanks before the colon ignored, so "Subject : hi" passes.
bool LooksLikeMessage(std::string_view text) {
    text = text.substr(0, std::min(text.size(), kClaimHeaderLimit));
    static constexpr std::string_view kFields[] = {"from", "received", "message-id", "subject"};
    bool started = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of("\r\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(at, end - at);
        // After the last line this steps one past the end, which just ends the loop.
        at = end + (text.substr(end).starts_with("\r\n") ? 2 : 1);
        if (line.empty()) {
            if (started)
                return false;  // the header ended without one
            continue;
        }
        started = true;
        if (line[0] == ' ' || line[0] == '\t')
            continue;  // a folded continuation
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        const std::string lower = LowerAscii(name);
        for (std::string_view field : kFields) {
            if (lower == field)
                return true;
        }
    }
    return false;
}

ClaimFileCheck CheckClaimFile(const std::filesystem::path& path) {
    RegularFileError why = RegularFileError::None;
    const auto head = ReadRegularFileHead(path, kClaimHeaderLimit, &why);
    // A failed read is Unreadable only when the reader says so; any other reason counts as not a
    // file.
    if (!head) {
        return why == RegularFileError::Unreadable ? ClaimFileCheck::Unreadable
                                                   : ClaimFileCheck::NotAFile;
    }
    return LooksLikeMessage(*head) ? ClaimFileCheck::Ok : ClaimFileCheck::NotAMessage;
}

// AsNumber keeps the time text as it is, Digits drops both ',' and '.', and any other stamp drops
// only ','; ".eml" is always appended.
std::string ClaimName(OleDate now, char decimalSeparator, ClaimStamp stamp) {
    std::string name;
    for (char c : FormatGeneral(now, decimalSeparator)) {
        const bool dropped = c == ',' || (c == '.' && stamp == ClaimStamp::Digits);
        if (stamp != ClaimStamp::AsNumber && dropped)
            continue;
        name += c;
    }
    return name + ".eml";
}

// The n-th alternative puts "-n" before the extension: "x.eml" with 2 gives "x-2.eml"; 0 keeps the
// name.
std::string NthClaimName(const std::string& name, int n) {
    if (n == 0)
        return name;
    const std::filesystem::path p(name);
    return p.stem().string() + "-" + std::to_string(n) + p.extension().string();
}

std::optional<std::filesystem::path> WriteNewClaim(const std::filesystem::path& folder,
                                                   const std::string& bytes, OleDate now,
                                                   char decimalSeparator, ClaimStamp stamp) {
    namespace fs = std::filesystem;
    // Shared by every call in the process, so writes in one process get distinct temporary names,
    // while the process id keeps processes apart.
    static std::atomic<unsigned> written{0};
    const std::string name = ClaimName(now, decimalSeparator, stamp);
    // A temporary name of whole-file writes: set-up removes it should the program die
    // before the rename.
    const fs::path temp =
        folder / (name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(written++));
    try {
        WriteFileAtomic(temp, bytes);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Tries the plain name, then "-1" up to "-99999", moving on only when a name is taken; any
    // other error stops the search and the temporary file is removed.
    for (int n = 0; n < 100000; ++n) {
        const fs::path target = folder / NthClaimName(name, n);
        const std::error_code ec = RenameNoReplace(temp, target);
        if (!ec)
            return target;
        if (ec != std::errc::file_exists)
            break;
    }
    std::error_code ec;
    fs::remove(temp, ec);
    return std::nullopt;
}

bool AddClaimToBlackList(ListStore& lists, const std::filesystem::path& dataRoot,
                         const std::string& address) {
    // Control characters include TAB, CR and LF, which would break the row format.
    const bool control = std::any_of(address.begin(), address.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    if (address.empty() || control)
        return false;  // an empty value would block nothing; a TAB or line break, worse
    const auto obx = ObxFolderOf(dataRoot);
    // File and copy changed as one: the black list check rewrites the file from the copy.
    try {
        // Change reports the lambda's bool: true only when a row was appended; an address already
        // present gives false with the file unchanged, and any exception also gives false.
        return lists.Change(obx, [&](ListStore::Edit& e) {
            // The editor's way: rows sorted when loaded, the new row appended after them, and
            // each row written back from its kind, value and day (a stamp's time of day is
            // not kept). A file that cannot be read throws: not taken for empty.
            NameValueList sorted(ReadListFile(obx, ListFile::Black));
            sorted.Sort();
            Lines lines;
            std::vector<ListEntry> entries;
            for (const auto& line : sorted.lines()) {
                ListEntry entry = ReadBlackLine(line);
                lines.push_back(
                    entry.stamp ? WriteBlackLine(entry.kind, entry.value, std::trunc(*entry.stamp))
                                : line);
                entries.push_back(std::move(entry));
            }
            if (IsPresent(entries, address))
                return false;
            // The new row carries today's date, its time of day cut off by floor.
            lines.push_back(WriteBlackLine(EntryKind::Address, address, std::floor(Clock::Now())));
            e.Set(ListFile::Black, std::move(lines));
            return true;
        });
    } catch (const std::exception&) {
        return false;
    }
}

// lists is captured by reference and must outlive the hooks; dataRoot is called anew on each
// addition.
ClaimHooks DefaultClaimHooks(ListStore& lists, std::function<std::filesystem::path()> dataRoot) {
    ClaimHooks hooks;
    hooks.loadValues = [](const std::filesystem::path& file) {
        MessageHeader message;
        message.LoadFromFile(file);
        return message.Values().lines();
    };
    hooks.httpTran = [](const std::string& text) { return HTTPTran(text); };
    hooks.addToBlackList = [&lists, dataRoot](const std::string& address) {
        AddClaimToBlackList(lists, dataRoot(), address);
    };
    hooks.sleep = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    return hooks;
}

ClaimsMonitor::ClaimsMonitor(ServiceEnv env, ClaimHooks hooks, HttpClient& http, SmtpClient& smtp)
    : env_(std::move(env)), hooks_(std::move(hooks)), http_(http), smtp_(smtp) {}

// Each try re-reads the settings and rebuilds the body with a fresh stamp; a failed request or a
// reply whose first line is not "+OK" is tried again, up to three times, while a too-large reply
// or shutdown stops at once.
bool ClaimsMonitor::PostClaim(const HttpOptions& http, const Lines& values) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (env_.shuttingDown && env_.shuttingDown()) {
            return false;
        }
        const Settings sets = env_.sets();
        const std::string body = ClaimBody(values, sets.Email, Clock::Now(),
                                           CurrentLocale().decimalSeparator, hooks_.httpTran);
        const HttpResponse r = http_.Post(http, env_.serviceUrl + kClaimsPath, body);
        if (r.tooLarge) {
            // The same answer would come again: the claim stays for a later run.
            if (env_.addLog)
                env_.addLog(EventKind::ConnectError,
                            FormatCount(texts_.tooLarge, static_cast<int>(http.maxBodyBytes / 1024)));
            return false;
        }
        if (!r.Succeeded())
            continue;
        const Lines lines = SplitLines(r.body);
        if (!lines.empty() && lines.front() == "+OK") {
            return true;
        }
    }
    return false;
}

ClaimsMonitor::RunResult ClaimsMonitor::Run() {
    namespace fs = std::filesystem;
    if (translate_) {
        texts_.sending = LabelText("CM", "LSending");
        texts_.sent = LabelText("CM", "LSent");
    }
    RunResult result;
    const Settings start = env_.sets();
    // Built once per run from the settings at start; without a read timeout, the total timeout per
    // attempt is kDefaultAttemptBoundMs.
    HttpOptions http = ServiceHttpOptions(kAgentClaims);
    ConfigureHTTP(http, start);
    if (http.readTimeoutMs <= 0) {
        http.totalTimeoutMs = kDefaultAttemptBoundMs;
    }

    std::vector<fs::path> claims;
    // An empty SpamFolder gives an empty path, so no folder is listed.
    if (const fs::path folder = ClaimsFolder(start); !folder.empty()) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            // A link is never followed: it could point at any file of the user's.
            if (it->symlink_status(ec).type() == fs::file_type::regular && IsEml(it->path()))
                claims.push_back(it->path());
        }
        std::sort(claims.begin(), claims.end());
    }
    result.total = static_cast<int>(claims.size());

    for (size_t i = 0; i < claims.size(); ++i) {
        if (env_.shuttingDown && env_.shuttingDown()) {
            return result;
        }
        if (env_.hint) {
            // The sending text takes two counts in turn: the position, then the total.
            std::string text = FormatCount(texts_.sending, static_cast<int>(i + 1));
            env_.hint(FormatCount(text, result.total));
        }
        const Lines values = hooks_.loadValues ? hooks_.loadValues(claims[i]) : Lines{};
        if (hooks_.learnSpam) {
            hooks_.learnSpam(claims[i]);  // once per message, however often it is sent
        }
        // Settings are read fresh for each claim; a missing from-address gives an empty value,
        // which AddClaimToBlackList refuses.
        if (env_.sets().ClaimToBlackList && hooks_.addToBlackList) {
            hooks_.addToBlackList(ValueOf(values, "from-address"));
        }
        // On failure the file stays; a shutdown during the post ends the run without sending
        // queued answers.
        if (!PostClaim(http, values)) {
            if (env_.shuttingDown && env_.shuttingDown())
                return result;
            continue;  // stays for the next run
        }
        std::error_code ec;
        fs::remove(claims[i], ec);
        ++result.accepted;
        const auto date = Rfc822DateToLocal(ValueOf(values, "date"));
        // OLE dates count days, so fresh means the Date is less than two days old; a missing or
        // unparsable Date never counts.
        const bool fresh = date && Clock::Now() < *date + 2.0;
        env_.changeSets([fresh](Settings& s) {
            if (fresh)
                ++s.Claims;
        });
        // Saved after each accepted claim, so counts made survive a later shutdown.
        env_.saveSets();
    }
    if (result.accepted > 0) {
        if (hooks_.sleep)
            hooks_.sleep(200);
        if (env_.addLog)
            env_.addLog(EventKind::SendReport, FormatCount(texts_.sent, result.accepted));
    }
    // Queued answers go out on each run not cut short by shutdown, even with no claims.
    result.answers = SendQueuedAnswers(env_.dataRoot(), env_.sets(), smtp_, env_.addLog);
    return result;
}

}  // namespace obx
