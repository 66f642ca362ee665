#include "review/stopped_messages.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "analysis/message_header.h"
#include "check/learned_judge.h"
#include "platform/cp1251.h"
#include "review/review_texts.h"

namespace obx {

namespace fs = std::filesystem;

namespace {

// What the process's learned judge says of a stopped header, when it speaks at that level.
std::optional<std::string> LearnedReasonOf(const Lines& header, int filterLevel) {
    const LearnedJudge* judge = ProcessJudge();
    if (!judge || filterLevel < 2 || header.empty())
        return std::nullopt;
    const auto model = judge->Snapshot();
    if (!model->Ready())
        return std::nullopt;
    return LearnedReason(model->ScoreHeader(header));
}

}  // namespace

namespace {

constexpr std::string_view kDel = ".del";

void RemoveQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // a header already gone is no error
}

}  // namespace

std::vector<std::string> GetAccList(const fs::path& dataFolder) {
    std::vector<std::string> accounts;
    std::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= kDel.size() || !name.ends_with(kDel))
            continue;
        std::error_code sizeError;
        const auto size = it->file_size(sizeError);
        if (sizeError || size == 0)
            continue;
        accounts.push_back(name.substr(0, name.size() - kDel.size()));
    }
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

std::vector<StoppedRow> GetMessList(const AccountFiles& files, char decimalSeparator) {
    std::vector<StoppedRow> rows;
    const auto bytes = ReadFileBytes(files.Del());
    if (!bytes)
        return rows;
    for (const std::string& line : SplitLines(*bytes)) {
        const DelLine parts = SplitDelLine(line);
        StoppedRow row;
        row.id = parts.id;
        row.received = ReceivedText(parts.lockTime);
        row.size = SizeText(parts.size, decimalSeparator);
        row.header = files.Hdr(parts.id);
        const Lines header = StoredHeader(row.header);
        if (!header.empty()) {
            const NameValueList values = DisplayValues(header);
            row.from = values.Value("from-address");
            row.subject = values.Value("original-subject");
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Lines StoredHeader(const fs::path& header) {
    const auto bytes = ReadFileBytes(header);
    if (!bytes)
        return {};
    Lines lines = SplitLines(*bytes);
    const auto first =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
    lines.erase(lines.begin(), first);
    return lines;
}

StoppedDetail SelectStopped(const fs::path& header, int filterLevel, MatchLists& m, OleDate now,
                            const StoppedTexts& texts) {
    StoppedDetail detail;
    const Lines lines = StoredHeader(header);
    // Judged on the values as the proxy had them; shown with KOI8-R converted.
    MessageHeader message;
    message.LoadFromValue(lines);
    const NameValueList values = message.Values();
    const NameValueList shown = Koi8Unconverted(values) ? DisplayValues(lines) : values;
    for (const std::string& line : shown.lines()) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            detail.values.emplace_back(line, std::string());
        else
            detail.values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }

    // The proxy's own answer, but a look leaves the lists as they are: nothing moves up,
    // no black list entry is refreshed or aged, no list file is written.
    MatchLists explain = m;
    explain.readOnly = true;
    std::string reason;
    CheckRules(values, filterLevel, reason, explain);
    if (!reason.empty())
        detail.reason = texts.rule + " `" + reason + "`";
    else if (CheckBlack(values, explain, now))
        detail.reason = texts.personalBlockList;
    else if (const auto learned = LearnedReasonOf(lines, filterLevel))
        detail.reason = *learned;
    else
        detail.reason = texts.notFound;
    return detail;
}

namespace {

// Once the state files are written: each stopped header teaches the judge the user's
// verdict, then goes.
void LearnAndRemoveHeaders(const AccountFiles& files, const std::vector<std::string>& ids,
                           bool spam) {
    for (const std::string& id : ids) {
        if (const Lines header = StoredHeader(files.Hdr(id)); !header.empty())
            LearnFromUser(header, spam);
        RemoveQuietly(files.Hdr(id));
    }
}

}  // namespace

void AcceptStopped(const AccountFiles& files, const AccountLock&,
                   const std::vector<std::string>& ids) {
    // A file that is there but cannot be read stops the action before anything is written.
    Lines del = ReadLinesToRewrite(files.Del());
    Lines uidl = ReadLinesToRewrite(files.Uidl());
    for (const std::string& id : ids) {
        uidl.push_back(id);
        if (const int line = FindStoppedLine(del, id); line >= 0)
            del.erase(del.begin() + line);
    }
    // ".uidl" first: should the second write fail, the message stays hidden, not lost.
    WriteLinesAtomic(files.Uidl(), uidl);
    WriteLinesAtomic(files.Del(), del);
    // The headers last: a failed write leaves every row as it was, headers included.
    // The user corrects the judges: these are good mail.
    LearnAndRemoveHeaders(files, ids, false);
}

void DeleteStopped(const AccountFiles& files, const AccountLock&,
                   const std::vector<std::string>& ids) {
    Lines del = ReadLinesToRewrite(files.Del());
    Lines todel = ReadLinesToRewrite(files.Todel());
    for (const std::string& id : ids) {
        todel.push_back(id);
        const std::string prefix = id + "=";
        const auto it = std::find_if(del.rbegin(), del.rend(), [&](const std::string& line) {
            return line.starts_with(prefix);
        });
        if (it != del.rend())
            del.erase(std::next(it).base());
    }
    WriteLinesAtomic(files.Todel(), todel);
    WriteLinesAtomic(files.Del(), del);
    LearnAndRemoveHeaders(files, ids, true);
}

std::string StoppedSignature(const fs::path& dataFolder) {
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kDel))
            continue;
        std::error_code e1, e2;
        const auto size = it->file_size(e1);
        const auto time = fs::last_write_time(it->path(), e2);
        entries.push_back(name + '\t' + std::to_string(e1 ? 0 : size) + '\t' +
                          std::to_string(e2 ? 0 : time.time_since_epoch().count()));
    }
    std::sort(entries.begin(), entries.end());
    std::string signature;
    for (const auto& e : entries) signature += e + '\n';
    return signature;
}

}  // namespace obx
