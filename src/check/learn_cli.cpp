/*
 * Reads message headers from single files, mbox files, maildirs and folder trees, and either
 * learns them into a LearnedJudge or scores them against the saved model. ReadPath decides for
 * each path: a folder goes to WalkFolder, a file that begins "From " goes to ReadMbox, and any
 * other file goes to ReadHeaderFile. Each header reaches the caller's callback with a name, and a
 * false from that callback stops the whole walk. LearnPaths counts every LearnNow result into a
 * LearnTally and saves once a minute. RunLearn adds progress and a summary around it, and RunScore
 * reads the model file without ever writing it.
 */
#include "check/learn_cli.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <utility>

#include "check/header_tokens.h"
#include "check/learned_judge.h"
#include "platform/cp1251.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

// A header longer than this is cut: the rest is a sender's padding.
constexpr size_t kMaxHeaderLines = 2000;
// Together with the line count: a header is capped at 2000 lines or 256 KiB, whichever it reaches
// first.
constexpr size_t kMaxHeaderBytes = 256 * 1024;
// Longer lines are cut to this (bodies may hold anything).
constexpr size_t kMaxLine = 64 * 1024;
// Used by LearnPaths to save during a long run.
constexpr auto kSaveEvery = std::chrono::seconds(60);

// Lines of a file of any size, each cut to kMaxLine, without their CR LF.
class LineReader {
public:
    explicit LineReader(const fs::path& file) : in_(file, std::ios::binary) {}
    bool Open() const { return in_.is_open(); }

    // Reads in 64 KiB chunks and finds each '\n' with memchr. Bytes past kMaxLine are read but not
    // kept, so a 1 MB line yields its first 64 KiB and the next call starts after its newline. A
    // last line with no newline is still returned when it is not empty; a file ending in '\n'
    // gives no extra empty line. A CR is stripped only when it is the last kept byte.
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (pos_ == len_) {
                // A short read leaves the stream failed, so the refill after it ends the file
                // here.
                if (!in_) return !line.empty();
                in_.read(buf_, sizeof buf_);
                len_ = static_cast<size_t>(in_.gcount());
                pos_ = 0;
                if (len_ == 0) return !line.empty();
            }
            const char* start = buf_ + pos_;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
            const size_t take = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
            if (line.size() < kMaxLine) line.append(start, std::min(take, kMaxLine - line.size()));
            pos_ += take;
            if (nl) {
                ++pos_;
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return true;
            }
        }
    }

private:
    std::ifstream in_;
    // The buffer lives inside the object; ReadMbox allocates its reader on the heap, keeping the
    // buffer off the stack during the recursive walk.
    char buf_[64 * 1024];
    size_t pos_ = 0, len_ = 0;
};

class HeaderCollector {
public:
    // Adds a header line; false once the header is full.
    void Add(std::string line) {
        // A line that would pass either cap is dropped, but a later, shorter line can still fit
        // under the byte cap.
        if (lines_.size() >= kMaxHeaderLines || bytes_ + line.size() > kMaxHeaderBytes) return;
        bytes_ += line.size();
        lines_.push_back(std::move(line));
    }
    bool Empty() const { return lines_.empty(); }
    Lines Take() {
        bytes_ = 0;
        return std::exchange(lines_, {});
    }

private:
    Lines lines_;
    size_t bytes_ = 0;
};

// A file that cannot be opened goes to skipped and the walk goes on. Messages are numbered from 1
// in file order, so the third header is named "path#3". Returns false only when each does.
bool ReadMbox(const fs::path& file, const std::function<bool(const Lines&, const std::string&)>& each,
              std::vector<std::string>* skipped) {
    auto reader = std::make_unique<LineReader>(file);
    if (!reader->Open()) {
        if (skipped) skipped->push_back(file.string());
        return true;
    }
    std::string line;
    HeaderCollector header;
    // previousBlank starts true so that a "From " on the very first line opens the first message.
    bool inHeader = false, previousBlank = true;
    size_t n = 0;
    auto flush = [&] {
        if (header.Empty()) return true;
        ++n;
        return each(header.Take(), file.string() + "#" + std::to_string(n));
    };
    while (reader->Next(line)) {
        // A message starts at "From " after an empty line; ">From " is body text.
        if (previousBlank && line.starts_with("From ")) {
            // A "From " line that comes while a header is still open ends that header there, so a
            // message with no blank line after its header is still delivered.
            if (inHeader && !flush()) return false;
            inHeader = true;
            previousBlank = false;
            continue;
        }
        previousBlank = line.empty();
        // Body lines are passed over until the next "From " line.
        if (!inHeader) continue;
        if (line.empty()) {
            if (!flush()) return false;
            inHeader = false;
            continue;
        }
        header.Add(std::move(line));
    }
    // A file that ends inside a header still delivers that last header.
    return !inHeader || flush();
}

// A file shorter than 5 bytes, or one that cannot be opened, does not count as mbox.
bool StartsWithFromLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[5] = {};
    in.read(head, 5);
    return in.gcount() == 5 && std::string_view(head, 5) == "From ";
}

// A folder counts as a maildir only when both "cur" and "new" exist under it.
bool IsMaildir(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder / "cur", ec) && fs::is_directory(folder / "new", ec);
}

bool WalkFolder(const fs::path& folder, int depth,
                const std::function<bool(const Lines&, const std::string&)>& each,
                std::vector<std::string>* skipped);

// A folder is walked only while depth is below 8. Paths that are neither folders nor regular files
// go to skipped. A header that comes back empty, from a file holding only blank lines, is neither
// sent to each nor skipped.
bool ReadPath(const fs::path& path, int depth, const std::function<bool(const Lines&, const std::string&)>& each,
              std::vector<std::string>* skipped) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        return depth < 8 ? WalkFolder(path, depth + 1, each, skipped) : true;
    }
    if (!fs::is_regular_file(path, ec)) {
        if (skipped) skipped->push_back(path.string());
        return true;
    }
    if (StartsWithFromLine(path)) return ReadMbox(path, each, skipped);
    const auto header = ReadHeaderFile(path);
    if (!header) {
        if (skipped) skipped->push_back(path.string());
        return true;
    }
    if (header->empty()) return true;
    return each(*header, path.string());
}

bool WalkFolder(const fs::path& folder, int depth,
                const std::function<bool(const Lines&, const std::string&)>& each,
                std::vector<std::string>* skipped) {
    // Entries are gathered first and sorted by full path, so messages arrive in name order
    // whatever order the system lists them in. In a maildir, "folder/.Junk" sorts before
    // "folder/cur", which sorts before "folder/new".
    std::vector<fs::path> entries;
    std::error_code ec;
    if (IsMaildir(folder)) {
        for (const char* sub : {"cur", "new"}) {
            for (fs::directory_iterator it(folder / sub, ec), end; !ec && it != end; it.increment(ec)) {
                entries.push_back(it->path());
            }
        }
        // Subfolders of a maildir++ tree (".Junk") are folders of their own.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // Inside a maildir only dot-named subfolders that are maildirs themselves are walked;
            // other entries are left alone.
            if (name.starts_with(".") && IsMaildir(it->path())) entries.push_back(it->path());
        }
    } else {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // A mail client's indexes and summaries beside its mbox files are no mail.
            if (name.starts_with(".") || name.ends_with(".msf") || name.ends_with(".dat")) continue;
            entries.push_back(it->path());
        }
    }
    // When an error is still set from listing, the folder goes to skipped, and the entries
    // gathered before the error are read anyway.
    if (ec && skipped) skipped->push_back(folder.string());
    std::sort(entries.begin(), entries.end());
    for (const auto& e : entries) {
        if (!ReadPath(e, depth, each, skipped)) return false;
    }
    return true;
}

// Three decimals, e.g. 0.98765 prints as "0.988".
std::string Probability(double p) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.3f", p);
    return buf;
}

// A name from outside (a file name, a token) for a terminal: no control bytes.
std::string Printable(std::string_view text) {
    // Only C0 controls and DEL turn into '?', e.g. "a\x1bb" becomes "a?b"; bytes from 0x80 up are
    // kept, so UTF-8 text passes through.
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

}  // namespace

// A path that opens but is not a regular file also gives nullopt. Leading blank lines are skipped
// and the header ends at the first blank line after them; a file of blank lines only gives an
// empty header.
std::optional<Lines> ReadHeaderFile(const fs::path& file) {
    LineReader reader(file);
    if (!reader.Open()) return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    HeaderCollector header;
    std::string line;
    while (reader.Next(line)) {
        if (line.empty()) {
            if (header.Empty()) continue;
            break;
        }
        header.Add(std::move(line));
    }
    return header.Take();
}

bool ForEachMessage(const fs::path& path, const std::function<bool(const Lines&, const std::string&)>& each,
                    std::vector<std::string>* skipped) {
    // The walk starts at depth 0, so a folder tree is entered at most 8 levels deep.
    return ReadPath(path, 0, each, skipped);
}

// A path that does not exist goes to missing and the other paths still run. A stop from each
// returns false at once; lessons not yet saved stay in the judge for the caller's Save.
bool LearnPaths(LearnedJudge& judge, bool spam, const std::vector<std::string>& paths,
                const std::function<bool(size_t, const std::string&)>& each, LearnTally& tally) {
    auto lastSave = std::chrono::steady_clock::now();
    for (const auto& p : paths) {
        std::error_code ec;
        if (!fs::exists(p, ec)) {
            tally.missing.push_back(p);
            continue;
        }
        const bool went = ForEachMessage(p, [&](const Lines& header, const std::string&) {
            // LearnNow learns on this thread. A message already learned the same way counts as
            // known, and one learned the other way counts as moved.
            switch (judge.LearnNow(header, spam)) {
                case JudgeModel::Change::Added: ++tally.added; break;
                case JudgeModel::Change::Moved: ++tally.moved; break;
                case JudgeModel::Change::None: ++tally.known; break;
            }
            ++tally.seen;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastSave >= kSaveEvery) {
                // A long run hands its lessons over now and then, not only at its end.
                judge.Save();
                lastSave = now;
            }
            // With no callback the walk never stops early.
            return !each || each(tally.seen, p);
        }, &tally.skipped);
        if (!went) return false;
    }
    return true;
}

int RunLearn(bool spam, const std::vector<std::string>& paths, const fs::path& modelFile, bool progress,
             std::ostream& out, std::ostream& err) {
    // The folder has to exist first, because the LearnedJudge constructor reads the model file
    // there and may set a bad one aside.
    MakePrivateFolders(modelFile.parent_path());
    LearnedJudge judge(modelFile, [&err](const std::string& text) { err << Printable(text) << "\n"; });
    LearnTally tally;
    auto lastDraw = std::chrono::steady_clock::now();
    // The callback always returns true, so the run covers every path and the return value can be
    // ignored.
    LearnPaths(judge, spam, paths, [&](size_t seen, const std::string& p) {
        const auto now = std::chrono::steady_clock::now();
        // Redrawn at most every 200 ms; "\r" returns to the line start and "\x1b[K" erases what an
        // earlier, longer name left behind.
        if (progress && now - lastDraw >= std::chrono::milliseconds(200)) {
            err << "\r" << seen << " messages read, " << Printable(fs::path(p).filename().string())
                << "\x1b[K" << std::flush;
            lastDraw = now;
        }
        return true;
    }, tally);
    if (progress && tally.seen > 0) err << "\r\x1b[K" << std::flush;
    for (const auto& m : tally.missing) err << "Cannot read " << Printable(m) << "\n";
    for (const auto& s : tally.skipped) err << "Cannot read " << Printable(s) << "\n";
    // This final Save merges with whatever a running proxy saved meanwhile, so the Snapshot below
    // shows the merged counts, not only this run's.
    const bool saved = judge.Save();
    const auto model = judge.Snapshot();
    // Added and moved both count as learned, e.g. 10 read with 3 known and 1 moved gives "Learned
    // 7 ... of 10".
    out << "Learned " << tally.added + tally.moved << " " << (spam ? "spam" : "good") << " messages of "
        << tally.seen << " (" << tally.known << " known already, " << tally.moved << " moved from the other side)\n"
        << "The judge knows " << model->Ham() << " good and " << model->Spam() << " spam messages"
        << (model->Ready() ? "" : "; it judges from " + std::to_string(JudgeModel::kMinEach) + " of each")
        << "\n";
    if (!saved) {
        err << "Cannot save " << Printable(modelFile.string()) << "\n";
        return 2;
    }
    // Exit 2 also when any path was missing or no message was read at all, even though what was
    // learned has been saved; skipped files alone do not change the code.
    return tally.missing.empty() && tally.seen > 0 ? 0 : 2;
}

// When the model file is unreadable or damaged, the scores come from an empty model; RunScore
// reports the damage but never sets the file aside.
int RunScore(const std::vector<std::string>& files, const fs::path& modelFile, double threshold,
             std::ostream& out, std::ostream& err) {
    // Reads only: a bad file is left for the proxy to set aside.
    std::shared_ptr<const JudgeModel> model;
    try {
        if (auto read = ReadModelFile(modelFile)) model = std::make_shared<JudgeModel>(std::move(*read));
    } catch (const ModelFileError& e) {
        err << "The learned judge's file " << Printable(modelFile.string()) << " is unusable (" << e.what()
            << ")\n";
    }
    if (!model) model = std::make_shared<JudgeModel>();
    int rc = 0;
    for (const auto& f : files) {
        const auto header = ReadHeaderFile(f);
        if (!header) {
            err << "Cannot read " << Printable(f) << "\n";
            rc = 2;
            continue;
        }
        const LearnedScore score = model->ScoreHeader(*header);
        // Before the model is Ready the verdict is "unsure" whatever the probability; otherwise a
        // probability equal to the threshold already reads as spam.
        const char* verdict = !model->Ready() ? "unsure" : score.probability >= threshold ? "spam" : "ham";
        out << Probability(score.probability) << "\t" << verdict << "\t" << Printable(f) << "\n";
        // Only a single file gets its weightiest tokens listed, so that a batch stays one line per
        // file.
        if (files.size() == 1) {
            for (const auto& [token, p] : score.top) {
                out << "  " << Probability(p) << "\t" << Printable(Cp1251ToUtf8(token)) << "\n";
            }
        }
    }
    // One unreadable file makes the code 2, but the files after it are still scored.
    return rc;
}

}  // namespace obx
