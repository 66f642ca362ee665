/*
 * Builds, queues and sends the automatic answers to senders of stopped messages. SendMess writes
 * one answer's lines from AnswerLines under a temporary name in the queue folder, then renames it
 * to a free clock-stamped ".mes" name. SendQueuedAnswers later lists every ".mes" there in name
 * order, deletes each one before handing it to the SMTP client, and counts sent, failed and
 * set-aside answers. Files that cannot be moved aside are remembered process-wide so they are
 * logged once.
 */
#include "analysis/answer_queue.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <set>

#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/paths.h"
#include "platform/text_file.h"

namespace obx {

namespace {

// Searching resumes after the inserted text, so a replacement that itself holds the pattern is not
// replaced again: "%email%" replaced by "x%email%" leaves one copy.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + with.size())) {
        text.replace(p, what.size(), with);
    }
}

std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return {};
    }
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// ASCII-only lowering of the last four characters, so "A.MES" and "a.Mes" both count.
bool EndsWithMes(const std::string& name) {
    if (name.size() < 4) {
        return false;
    }
    std::string ext = name.substr(name.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return ext == ".mes";
}

// The value of the first header field of that name (letter case ignored), or nullopt.
std::optional<std::string> FieldValue(const Lines& header, const std::string& name) {
    for (const auto& line : header) {
        const size_t colon = line.find(':');
        // The colon must sit right after the name, so "From :" with a blank before the colon does
        // not match From.
        if (colon == std::string::npos || colon != name.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < colon && same; ++i) {
            same = std::tolower(static_cast<unsigned char>(line[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        }
        if (same) {
            return Trim(line.substr(colon + 1));
        }
    }
    return std::nullopt;
}

// Renames an unreadable answer to the first free name of "<name>.bad", "<name>.1.bad", ...
// The new name, or nullopt when it could not be moved.
std::optional<std::filesystem::path> SetAside(const std::filesystem::path& file) {
    // k == 0 tries "<name>.bad", then "<name>.1.bad" up to "<name>.999.bad"; only a taken target
    // moves on to the next name, and any other rename error gives up at once.
    for (int k = 0; k < 1000; ++k) {
        const std::string suffix = k == 0 ? ".bad" : "." + std::to_string(k) + ".bad";
        std::filesystem::path target = file;
        target += suffix;
        const std::error_code ec = RenameNoReplace(file, target);
        if (!ec) {
            return target;
        }
        if (ec != std::errc::file_exists) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Answers that could be neither read nor moved aside, told once per run, not every minute.
std::mutex g_stuckMutex;
// Shared by every call of SendQueuedAnswers under g_stuckMutex; a path is never removed from it,
// so its event is logged only the first time.
std::set<std::filesystem::path> g_stuck;

// Names come from the clock; sessions stopping mail at once must not share one.
std::mutex g_nameMutex;
// Numbers the temporary files, so two writers never share one ".tmp" name even with the same clock
// stamp.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

std::filesystem::path AnswerQueueFolder(const std::filesystem::path& dataRoot) {
    return ObxFolderOf(dataRoot) / kAnswerFolderName;
}

std::vector<std::string> AnswerLines(const Settings& sets, const std::string& senderAddress,
                                     const std::string& userAddress) {
    // The header ends with an empty line, which separates it from the body; the Subject carries
    // the SecCode setting.
    Lines lines = {
        "From: " + userAddress,
        "X-Mailer: Ombrix",
        "Reply-To: " + userAddress,
        "Organization: " + sets.Organization,
        "X-Priority: 3 (Normal)",
        "To: " + senderAddress,
        "Subject: OBX - No change subject " + sets.SecCode,
        "Content-Type: text/plain;",
        "",
    };
    for (std::string line : SplitLines(sets.AnswerBody)) {
        ReplaceAll(line, "%email%", userAddress);
        lines.push_back(std::move(line));
    }
    lines.push_back(std::string(34, '-'));
    lines.push_back(sets.SoftPage.empty() ? "Ombrix" : "Ombrix - " + sets.SoftPage);
    return lines;
}

std::optional<std::filesystem::path> SendMess(const std::filesystem::path& dataRoot,
                                              const Settings& sets, const std::string& senderAddress,
                                              const std::string& userAddress) {
    namespace fs = std::filesystem;
    const fs::path folder = AnswerQueueFolder(dataRoot);
    std::error_code ec;
    MakePrivateFolder(folder);
    // Written under a name the sender does not pick up, then renamed to ".mes".
    const fs::path temp = folder / ("answer-" + std::to_string(g_tempCounter++) + ".tmp");
    try {
        WriteLinesAtomic(temp, AnswerLines(sets, senderAddress, userAddress));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The final name is the current time as general number text with the locale's decimal
    // separator.
    const std::string stamp = FormatGeneral(Clock::Now(), CurrentLocale().decimalSeparator);
    // Held from the free-name search through the rename, so two threads cannot both take the same
    // name as free and one rename replace the other's answer.
    std::lock_guard lock(g_nameMutex);
    fs::path target = folder / (stamp + ".mes");
    // Taken names get a counter: "<stamp>.mes", then "<stamp>-1.mes", "<stamp>-2.mes" and so on.
    for (int k = 1; fs::exists(target, ec); ++k) {
        target = folder / (stamp + "-" + std::to_string(k) + ".mes");
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::nullopt;
    }
    return target;
}

std::optional<std::string> EnvelopeAddress(const std::string& field) {
    std::string address = Trim(field);
    // The last '<' is used, so "A <x> <a@b>" gives "a@b"; with no '<' the whole trimmed value is
    // the address.
    const size_t open = address.rfind('<');
    if (open != std::string::npos) {
        const size_t close = address.find('>', open);
        if (close == std::string::npos) {
            return std::nullopt;
        }
        address = Trim(address.substr(open + 1, close - open - 1));
    }
    // Any byte at or below space, DEL or a leftover angle bracket rejects the address; an empty
    // value passes and comes back empty.
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '<' || c == '>') {
            return std::nullopt;
        }
    }
    return address;
}

AnswerRun SendQueuedAnswers(const std::filesystem::path& dataRoot, const Settings& sets,
                            SmtpClient& smtp,
                            const std::function<void(EventKind, const std::string&)>& addLog) {
    namespace fs = std::filesystem;
    AnswerRun run;
    const fs::path folder = AnswerQueueFolder(dataRoot);
    std::error_code ec;
    std::vector<fs::path> files;
    // Every ".mes" entry counts: one that is not a file cannot be read and is set aside.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (EndsWithMes(it->path().filename().string())) {
            files.push_back(it->path());
        }
    }
    if (files.empty()) {
        return run;
    }
    // Sorted by path, so answers are tried in name order.
    std::sort(files.begin(), files.end());

    SmtpOptions options;
    options.host = sets.SMTPServer;
    // The port the user keeps; 25 when none is set.
    options.port = sets.SMTPPort > 0 ? sets.SMTPPort : 25;
    options.authLogin = sets.SMTPAuth;
    if (sets.SMTPAuth) {
        options.user = sets.SMTPUser;
        options.pass = sets.SMTPPass;
    }
    options.connectTimeoutMs = 10000;

    for (const auto& file : files) {
        // Not opened unless it is a file: a pipe would block the read.
        const auto bytes = fs::is_regular_file(file, ec) ? ReadFileBytes(file) : std::nullopt;
        if (!bytes) {
            const std::string name = file.filename().string();
            if (const auto moved = SetAside(file)) {
                ++run.setAside;
                if (addLog)
                    addLog(EventKind::ConnectError, "Answer not sent: cannot read " + name + ", kept as " +
                                  moved->filename().string());
            } else {
                std::lock_guard lock(g_stuckMutex);
                // insert(...).second is true only for a path not seen before in this process.
                if (g_stuck.insert(file).second && addLog)
                    addLog(EventKind::ConnectError, "Answer not sent: cannot read or move " + name);
            }
            continue;
        }
        // Removed before sending: an answer must never go out twice, even if the
        // removal would fail after a successful send.
        if (!fs::remove(file, ec) || ec) {
            continue;
        }
        // Header and body split at the first blank line; with none, the whole file is the header
        // and the body is empty.
        const size_t split = bytes->find("\r\n\r\n");
        const std::string headerText = bytes->substr(0, split);
        const std::string body =
            split == std::string::npos ? std::string() : bytes->substr(split + 4);
        const Lines header = SplitLines(headerText);

        SmtpResult result;
        const auto from = EnvelopeAddress(FieldValue(header, "From").value_or(""));
        std::vector<std::string> to;
        bool badRecipient = false;
        const std::string toField = FieldValue(header, "To").value_or("");
        size_t start = 0;
        // Splits To on commas: "a@b, Bob <c@d>" gives a@b and c@d; a blank part, as between ",,",
        // is skipped, and any part EnvelopeAddress rejects spoils the whole list.
        while (start <= toField.size()) {
            const size_t comma = toField.find(',', start);
            const std::string part = toField.substr(
                start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!Trim(part).empty()) {
                if (auto a = EnvelopeAddress(part); a && !a->empty()) {
                    to.push_back(*a);
                } else {
                    badRecipient = true;
                }
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
        // A bad envelope never reaches the client and counts as a failure with the same event as
        // an SMTP error.
        if (!from || badRecipient || to.empty()) {
            result.error = "bad envelope";
        } else {
            // The header lines are joined with CRLF and the body rejoined after the blank line.
            result = smtp.Send(options, *from, to, JoinLinesCrLf(header) + "\r\n" + body);
        }
        if (result.ok) {
            ++run.sent;
            if (addLog)
                addLog(EventKind::System, "Message for blocked user sent");
        } else {
            ++run.failed;
            if (addLog)
                addLog(EventKind::ConnectError, "SMTP error");
        }
    }
    return run;
}

}  // namespace obx
