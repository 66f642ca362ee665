#include "review/stopped_messages.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "analysis/message_header.h"
#include "check/account_state.h"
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

void RemoveQuietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);  // a header already gone is no error
}

}  // namespace

std::vector<std::string> GetAccList(const fs::path& dataFolder) {
    std::vector<std::string> accounts;
    for (const DelFileEntry& e : ScanDelFiles(dataFolder)) {
        if (e.size > 0)
            accounts.push_back(e.key);
    }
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
    AccountState state(files);
    state.Load(AccountState::kUidl | AccountState::kDel);
    state.Release(ids);
    // ".uidl" first: should the second write fail, the message stays hidden, not lost.
    state.Save();
    // The headers last: a failed write leaves every row as it was, headers included.
    // The user corrects the judges: these are good mail.
    LearnAndRemoveHeaders(files, ids, false);
}

void DeleteStopped(const AccountFiles& files, const AccountLock&,
                   const std::vector<std::string>& ids) {
    AccountState state(files);
    state.Load(AccountState::kTodel | AccountState::kDel);
    state.MarkForDeletion(ids);
    state.Save();
    LearnAndRemoveHeaders(files, ids, true);
}

std::string StoppedSignature(const fs::path& dataFolder) {
    std::string signature;
    for (const DelFileEntry& e : ScanDelFiles(dataFolder))
        signature += e.key + ".del\t" + std::to_string(e.size) + '\t' + std::to_string(e.written) + '\n';
    return signature;
}

}  // namespace obx
