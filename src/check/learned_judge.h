#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// What the judge says of one header: the spam probability and the tokens that weighed
// most, each with its own spam probability, strongest first.
struct LearnedScore {
    double probability = 0.5;
    std::vector<std::pair<std::string, double>> top;
};

// "Learned 0.997: tok, tok, tok" — the reason a stopped message shows.
std::string LearnedReason(const LearnedScore& score);

// A model file that cannot be taken: cut, changed, someone else's or a newer format.
struct ModelFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Token counts per class over the headers learned, one message at a time, each message
// once (by its key); naive Bayes with Fisher's chi-square combining of the tokens' spam
// probabilities. A value type: copies are snapshots.
class JudgeModel {
public:
    // Each class needs this many messages before the judge says anything.
    static constexpr uint32_t kMinEach = 20;
    // Past this many tokens the rarest go at the next save (a file of about 6 MB).
    static constexpr size_t kMaxTokens = 200000;
    // Past this many remembered messages the oldest are forgotten.
    static constexpr size_t kMaxMessages = 200000;

    enum class Change { None, Added, Moved };
    // Learns one message's tokens as spam or ham. A message learned before with the same
    // verdict changes nothing; with the other one it moves to this side.
    Change Learn(uint64_t key, const std::vector<std::string>& tokens, bool spam);

    LearnedScore Score(const std::vector<std::string>& tokens, size_t top = 5) const;
    // The same by the tokens' TokenHash (HeaderTokenHashes).
    LearnedScore ScoreHashes(const std::vector<uint64_t>& hashes, size_t top = 5) const;
    // A whole header: one the user has given a verdict on keeps it ("learned:ham" then
    // explains a 0), whatever its tokens say.
    LearnedScore ScoreHeader(const Lines& header, size_t top = 5) const;

    uint32_t Ham() const { return ham_; }
    uint32_t Spam() const { return spam_; }
    bool Ready() const { return ham_ >= kMinEach && spam_ >= kMinEach; }
    size_t Tokens() const { return tokens_.size(); }
    size_t Messages() const { return messages_.size(); }
    // The class a message was learned as: 0 none, 1 ham, 2 spam.
    int LearnedAs(uint64_t key) const;

    // Drops the rarest tokens and the oldest messages past the bounds.
    void Prune(size_t maxTokens = kMaxTokens, size_t maxMessages = kMaxMessages);

    // The file's bytes (CR LF lines ending in a checked trailer) and back; Parse throws
    // ModelFileError. generation: a number each save changes.
    std::string Serialize(uint64_t generation) const;
    static JudgeModel Parse(std::string_view bytes, uint64_t* generation = nullptr);

private:
    struct Counts {
        uint32_t ham = 0;
        uint32_t spam = 0;
    };
    // Looked up by the hash of its text; the text is kept for the file and the reasons.
    struct Token {
        Counts counts;
        std::string text;
    };
    struct Seen {
        bool spam = false;
        uint64_t order = 0;
    };
    void Count(const std::vector<std::string>& tokens, bool spam, int delta);

    std::unordered_map<uint64_t, Token> tokens_;
    std::unordered_map<uint64_t, Seen> messages_;
    uint32_t ham_ = 0;
    uint32_t spam_ = 0;
    uint64_t nextOrder_ = 1;
};

// The model file's name in the "OBX" folder.
inline constexpr const char* kLearnedModelFile = "learned.dat";
// A model file larger than this is not ours to read (the bounds keep ours near 12 MB).
inline constexpr uintmax_t kMaxModelFileBytes = 64u << 20;

// The model in a file: nullopt when there is none or it cannot be read; a file too large
// or unusable throws ModelFileError.
std::optional<JudgeModel> ReadModelFile(const std::filesystem::path& file);

// The judge of a process: one model file, shared with other processes by merging under
// a file lock (each save reads what others saved and adds this process's lessons to
// it); judging takes a snapshot and never waits for learning. A damaged, foreign or
// newer file is set aside as "<name>.bad" (the first free such name) and the judge
// starts empty; a file that exists but cannot be read is never overwritten.
class LearnedJudge {
public:
    using EventSink = std::function<void(const std::string&)>;

    LearnedJudge(std::filesystem::path file, EventSink event);
    ~LearnedJudge();
    LearnedJudge(const LearnedJudge&) = delete;
    LearnedJudge& operator=(const LearnedJudge&) = delete;

    std::shared_ptr<const JudgeModel> Snapshot() const;

    // Learns on a worker thread of the judge's own (started on first use); saves at
    // most once a minute while learning.
    void Learn(Lines header, bool spam);
    // Starts the worker now: it also folds in, once a minute, what other processes saved.
    void Start();
    // Learns on the caller's thread; the snapshot follows at the next Publish or Save.
    JudgeModel::Change LearnNow(const Lines& header, bool spam);
    void Publish();
    // Merges with the file and writes it; false when it could not be written (kept for
    // the next try).
    bool Save();
    // Learns what is queued, saves, and ends the worker. The destructor does it too.
    void Stop();
    // Waits until the queued lessons are learned and published.
    void Drain();

    const std::filesystem::path& File() const { return file_; }

private:
    struct Lesson {
        uint64_t key;
        std::vector<std::string> tokens;
        bool spam;
    };
    bool SaveLocked();
    void PublishLocked();
    void Run();
    void Tell(const std::string& text);

    const std::filesystem::path file_;
    EventSink event_;

    mutable std::mutex snapshotMutex_;  // snapshot_
    std::shared_ptr<const JudgeModel> snapshot_;

    std::mutex workMutex_;  // everything below
    JudgeModel working_;
    std::vector<Lesson> unsaved_;  // learned since the last save, replayed onto others' saves
    std::filesystem::file_time_type stamp_{};
    uintmax_t size_ = 0;
    bool unreadable_ = false;
    bool writeFailed_ = false;
    bool announcedReady_ = false;

    std::mutex queueMutex_;  // queue_, stop_, busy_, thread_
    std::condition_variable wake_, idle_;
    std::deque<Lesson> queue_;
    bool stop_ = false;
    bool busy_ = false;
    std::thread thread_;
};

// The process's judge for the windows' and the claims' lessons; none until set.
void SetProcessJudge(LearnedJudge* judge);
LearnedJudge* ProcessJudge();
// A user's verdict on a message: learned when the process has a judge.
void LearnFromUser(const Lines& header, bool spam);

}  // namespace obx
