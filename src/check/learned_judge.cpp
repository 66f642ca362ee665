/*
 * Keeps the learned spam judge. JudgeModel holds token counts per class and the keys of the
 * messages it has learned, scores headers by combining per-token probabilities, and reads and
 * writes a checksummed text file. LearnedJudge owns a working model: lessons reach it on a
 * background thread (Learn) or on the caller's thread (LearnNow), and it publishes read-only
 * copies for Snapshot. SaveLocked, under a file lock, reads what another process saved, replays
 * this process's unsaved lessons on top, prunes, writes the file whole and publishes. queueMutex_
 * guards the queue and the thread; workMutex_ guards the model, and Run releases the first before
 * taking the second.
 */
#include "check/learned_judge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "check/header_tokens.h"
#include "platform/file_lock.h"

namespace obx {
namespace {

// Robinson's smoothing: a token seen n times moves from x towards its observed
// probability with weight n / (s + n).
constexpr double kStrength = 0.45;
// kUnknown is the x the smoothing starts from and kStrength its s. A token seen once, in spam
// only, with p = 1 gives (0.45·0.5 + 1)/(0.45 + 1) ≈ 0.845.
constexpr double kUnknown = 0.5;
// Tokens closer than this to 0.5 say nothing and are left out of the combination.
constexpr double kMinDeviation = 0.1;
// Keeps every f inside (0, 1), so no product reaches 0 and no logarithm is taken of 0.
constexpr double kFloor = 1e-4;
constexpr auto kSaveEvery = std::chrono::seconds(60);

// The first line is this text followed by the format number; Parse refuses any other number.
constexpr std::string_view kMagic = "OBX learned judge ";
constexpr int kFormat = 1;

// Upper tail of the chi-square distribution with an even number of degrees of freedom:
// e^-m times the sum of m^i / i!, the sum kept scaled so that a long header neither
// overflows it nor underflows the result to 0.
double ChiSquareQ(double chi, size_t degrees) {
    // Example: chi 4 with 4 degrees gives m = 2, the loop runs for i = 1 only, sum = 1 + 2 = 3,
    // and the result is 3·e^-2 ≈ 0.406. A chi at or below 0 gives 1.
    const double m = chi / 2.0;
    if (m <= 0) return 1.0;
    constexpr double kBig = 1e200;
    double term = 1, sum = 1, logScale = 0;
    for (size_t i = 1; i < degrees / 2; ++i) {
        term *= m / static_cast<double>(i);
        sum += term;
        // Past 1e200, term and sum are divided together and the divisor is carried as a logarithm,
        // so their ratio is kept.
        if (sum > kBig) {
            term /= kBig;
            sum /= kBig;
            logScale += std::log(kBig);
        }
    }
    // The cap at 1 keeps rounding from giving a probability above 1.
    return std::min(1.0, std::exp(logScale + std::log(sum) - m));
}

// The same FNV-1a as TokenHash; here it checksums a whole model file.
uint64_t Fnv(std::string_view s, uint64_t h = 1469598103934665603ULL) {
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// Always 16 lowercase digits, e.g. 255 gives "00000000000000ff".
std::string Hex(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Accepts lowercase digits only, as Hex writes them; 16 digits at most cannot overflow 64 bits.
bool ReadHex(std::string_view s, uint64_t& v) {
    if (s.empty() || s.size() > 16) return false;
    v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

// At most 19 digits: 19 nines are still below 2^64, so the value cannot wrap.
bool ReadNumber(std::string_view s, uint64_t& v) {
    if (s.empty() || s.size() > 19) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The blank-separated fields of a line; the last one takes the rest when `rest`.
std::vector<std::string_view> Split(std::string_view line, size_t most) {
    // Never more than `most` fields: with most 3, "1 2 a b" gives "1", "2", "a b"; a line with no
    // blank gives a single field.
    std::vector<std::string_view> out;
    while (!line.empty() && out.size() + 1 < most) {
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos) break;
        out.push_back(line.substr(0, blank));
        line.remove_prefix(blank + 1);
    }
    out.push_back(line);
    return out;
}

// The judge the user's lessons go to; atomic, so any thread may set or read it, but it does not
// keep the judge alive.
std::atomic<LearnedJudge*> g_judge{nullptr};

}  // namespace

// E.g. probability 0.9996 with top tokens a, b, c, d gives "Learned 0.999: a, b, c".
std::string LearnedReason(const LearnedScore& score) {
    char p[16];
    // Never "1.000": the judge is never certain, and a rounded 1 would say so.
    std::snprintf(p, sizeof p, "%.3f", std::min(score.probability, 0.999));
    std::string text = std::string("Learned ") + p + ":";
    const size_t shown = std::min<size_t>(score.top.size(), 3);
    for (size_t i = 0; i < shown; ++i) {
        text += (i == 0 ? " " : ", ") + score.top[i].first;
    }
    return text;
}

// Tokens are keyed by hash, and the text seen first for a hash is the one kept. Taking a lesson
// off never drops a count below 0, removes an entry once both its counts are 0, and passes over
// tokens the map lacks.
void JudgeModel::Count(const std::vector<std::string>& tokens, bool spam, int delta) {
    for (const auto& t : tokens) {
        const uint64_t h = TokenHash(t);
        if (delta > 0) {
            auto [it, added] = tokens_.try_emplace(h);
            if (added) it->second.text = t;
            Counts& c = it->second.counts;
            (spam ? c.spam : c.ham) += 1;
        } else {
            auto it = tokens_.find(h);
            if (it == tokens_.end()) continue;
            Counts& c = it->second.counts;
            uint32_t& n = spam ? c.spam : c.ham;
            if (n > 0) --n;
            if (c.ham == 0 && c.spam == 0) tokens_.erase(it);
        }
    }
}

// The same key in the same class changes nothing. The same key in the other class first takes the
// counts off using the tokens given now, not those first learned, and the message gets a new
// order, so pruning treats it as newest.
JudgeModel::Change JudgeModel::Learn(uint64_t key, const std::vector<std::string>& tokens, bool spam) {
    auto it = messages_.find(key);
    Change change = Change::Added;
    if (it != messages_.end()) {
        if (it->second.spam == spam) return Change::None;
        Count(tokens, !spam, -1);
        uint32_t& was = spam ? ham_ : spam_;
        if (was > 0) --was;
        change = Change::Moved;
    }
    Count(tokens, spam, +1);
    ++(spam ? spam_ : ham_);
    messages_[key] = Seen{spam, nextOrder_++};
    return change;
}

// 0 when the key was never learned, 1 for ham, 2 for spam.
int JudgeModel::LearnedAs(uint64_t key) const {
    const auto it = messages_.find(key);
    return it == messages_.end() ? 0 : (it->second.spam ? 2 : 1);
}

LearnedScore JudgeModel::Score(const std::vector<std::string>& tokens, size_t top) const {
    std::vector<uint64_t> hashes;
    hashes.reserve(tokens.size());
    for (const auto& t : tokens) hashes.push_back(TokenHash(t));
    return ScoreHashes(hashes, top);
}

// There is no score until each class has a message. For each known token, pb and pg are its shares
// of spam and of ham messages and p = pb / (pb + pg), smoothed to f. Example: with 100 ham and 50
// spam, a token in 10 spam and 2 ham gives pb 0.2, pg 0.02 and p ≈ 0.909; seen is 12, so f =
// (0.225 + 10.909) / 12.45 ≈ 0.894.
LearnedScore JudgeModel::ScoreHashes(const std::vector<uint64_t>& hashes, size_t top) const {
    LearnedScore out;
    if (ham_ == 0 || spam_ == 0) return out;
    const double nHam = ham_, nSpam = spam_;
    // The products of f and of 1 - f, kept as mantissa and binary exponent so that a long
    // header does not underflow them: one logarithm each at the end instead of one per token.
    double hamProduct = 1, spamProduct = 1;
    int hamExponent = 0, spamExponent = 0;
    size_t n = 0;
    std::vector<std::pair<double, const std::string*>> weights;
    weights.reserve(hashes.size());
    for (const uint64_t h : hashes) {
        const auto it = tokens_.find(h);
        if (it == tokens_.end()) continue;
        const double b = it->second.counts.spam, g = it->second.counts.ham;
        const double pb = b / nSpam, pg = g / nHam;
        if (pb + pg <= 0) continue;
        const double p = pb / (pb + pg);
        const double seen = b + g;
        double f = (kStrength * kUnknown + seen * p) / (kStrength + seen);
        // E.g. f 0.58 is left out while 0.65 counts.
        if (std::fabs(f - 0.5) < kMinDeviation) continue;
        f = std::clamp(f, kFloor, 1 - kFloor);
        spamProduct *= 1 - f;
        hamProduct *= f;
        // frexp brings the product back to a mantissa in [0.5, 1) and moves the rest into the
        // exponent.
        if (spamProduct < 1e-200) {
            int e;
            spamProduct = std::frexp(spamProduct, &e);
            spamExponent += e;
        }
        if (hamProduct < 1e-200) {
            int e;
            hamProduct = std::frexp(hamProduct, &e);
            hamExponent += e;
        }
        ++n;
        weights.emplace_back(f, &it->second.text);
    }
    // When no token says anything, the score stays default.
    if (n == 0) return out;
    const double lnSpam = std::log(spamProduct) + spamExponent * std::log(2.0);
    const double lnHam = std::log(hamProduct) + hamExponent * std::log(2.0);
    const double hamLike = ChiSquareQ(-2 * lnHam, 2 * n);
    const double spamLike = ChiSquareQ(-2 * lnSpam, 2 * n);
    // Spammy tokens push f towards 1, so the product of f stays near 1 (hamLike near 1) while the
    // product of 1 - f shrinks (spamLike near 0), and the probability nears 1. One token with f
    // 0.9: lnHam = ln 0.9, chi ≈ 0.211, Q = e^-0.105 = 0.9; lnSpam = ln 0.1, Q = 0.1; (1 + 0.9 -
    // 0.1) / 2 = 0.9, its own f.
    out.probability = std::clamp((1 + hamLike - spamLike) / 2, 0.0, 1.0);
    // The tokens that pulled the way the verdict went, strongest first.
    const bool spammy = out.probability >= 0.5;
    // A spam verdict lists the highest f first, a ham verdict the lowest.
    const size_t keep = std::min(top, weights.size());
    std::partial_sort(weights.begin(), weights.begin() + static_cast<ptrdiff_t>(keep), weights.end(),
                      [spammy](const auto& a, const auto& b) {
                          return spammy ? a.first > b.first : a.first < b.first;
                      });
    // The token texts are copied out of tokens_, so the score stays valid after the model changes.
    for (size_t i = 0; i < keep; ++i) out.top.emplace_back(*weights[i].second, weights[i].first);
    return out;
}

// A message learned as ham scores 0 at once, without scoring its tokens. One learned as spam is
// still scored for its reasons, but its probability becomes 1 and "learned:spam" goes first, with
// the list cut back to `top` entries.
LearnedScore JudgeModel::ScoreHeader(const Lines& header, size_t top) const {
    uint64_t key = 0;
    const std::vector<uint64_t> tokens = HeaderTokenHashes(header, &key);
    const int learned = LearnedAs(key);
    if (learned == 1) {
        return LearnedScore{0.0, {{"learned:ham", 0.0}}};
    }
    LearnedScore score = ScoreHashes(tokens, top);
    if (learned == 2) {
        score.probability = 1.0;
        score.top.insert(score.top.begin(), {"learned:spam", 1.0});
        if (score.top.size() > top) score.top.pop_back();
    }
    return score;
}

// Tokens go first by smallest ham + spam total. With 1200 tokens and maxTokens 1000, the target is
// 900 and drop is 300: the 300th smallest total becomes the limit, every token below it goes, and
// tokens at the limit go while fewer than 300 have gone. Messages go oldest order first; orders
// are unique, so exactly `drop` of them go.
void JudgeModel::Prune(size_t maxTokens, size_t maxMessages) {
    if (tokens_.size() > maxTokens) {
        // Rarest first, down to nine tenths so that not every save prunes again.
        const size_t target = maxTokens - maxTokens / 10;
        std::vector<uint64_t> totals;
        totals.reserve(tokens_.size());
        for (const auto& [h, t] : tokens_) totals.push_back(uint64_t{t.counts.ham} + t.counts.spam);
        const size_t drop = tokens_.size() - target;
        std::nth_element(totals.begin(), totals.begin() + static_cast<ptrdiff_t>(drop - 1), totals.end());
        const uint64_t limit = totals[drop - 1];
        size_t dropped = 0;
        for (auto it = tokens_.begin(); it != tokens_.end();) {
            const uint64_t total = uint64_t{it->second.counts.ham} + it->second.counts.spam;
            if (total < limit || (total == limit && dropped < drop)) {
                it = tokens_.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
    }
    if (messages_.size() > maxMessages) {
        std::vector<uint64_t> orders;
        orders.reserve(messages_.size());
        for (const auto& [k, s] : messages_) orders.push_back(s.order);
        const size_t drop = messages_.size() - (maxMessages - maxMessages / 10);
        std::nth_element(orders.begin(), orders.begin() + static_cast<ptrdiff_t>(drop - 1), orders.end());
        const uint64_t limit = orders[drop - 1];
        std::erase_if(messages_, [limit](const auto& kv) { return kv.second.order <= limit; });
    }
}

// The file holds, in order: the magic and format, the generation, the message counts, the "m"
// lines oldest first, the "t" lines sorted by text, and "end" with the FNV-1a of every byte before
// it. Every line ends in CR LF, and a token's text ends its line, so it cannot hold a blank.
std::string JudgeModel::Serialize(uint64_t generation) const {
    std::string out;
    out.reserve(64 + messages_.size() * 28 + tokens_.size() * 32);
    out += std::string(kMagic) + std::to_string(kFormat) + "\r\n";
    out += "generation " + Hex(generation) + "\r\n";
    out += "messages " + std::to_string(ham_) + " " + std::to_string(spam_) + "\r\n";
    // Oldest first, so that the order survives a reload.
    std::vector<std::pair<uint64_t, uint64_t>> seen;
    seen.reserve(messages_.size());
    for (const auto& [k, s] : messages_) seen.emplace_back(s.order, k);
    std::sort(seen.begin(), seen.end());
    for (const auto& [order, key] : seen) {
        out += "m " + Hex(key) + (messages_.at(key).spam ? " s\r\n" : " h\r\n");
    }
    std::vector<const decltype(tokens_)::value_type*> sorted;
    sorted.reserve(tokens_.size());
    for (const auto& kv : tokens_) sorted.push_back(&kv);
    // Sorting by text makes the same model give the same bytes whatever the map's order.
    std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->second.text < b->second.text; });
    for (const auto* kv : sorted) {
        const Counts& c = kv->second.counts;
        out += "t " + std::to_string(c.ham) + " " + std::to_string(c.spam) + " " + kv->second.text + "\r\n";
    }
    out += "end " + Hex(Fnv(out)) + "\r\n";
    return out;
}

// Checks run in this order: magic, format number, the last "end ", which must begin a line, and
// the checksum of every byte before it. Only then are the lines read, and any unknown line is
// damage. Messages get fresh orders in file order, which keeps the oldest-first order Serialize
// wrote.
JudgeModel JudgeModel::Parse(std::string_view bytes, uint64_t* generation) {
    if (bytes.substr(0, kMagic.size()) != kMagic) {
        throw ModelFileError("not a model file");
    }
    const size_t firstEnd = bytes.find("\r\n");
    uint64_t format = 0;
    if (firstEnd == std::string_view::npos ||
        !ReadNumber(bytes.substr(kMagic.size(), firstEnd - kMagic.size()), format)) {
        throw ModelFileError("not a model file");
    }
    if (format != kFormat) {
        throw ModelFileError("format " + std::to_string(format) + " is not known here");
    }
    const size_t endAt = bytes.rfind("end ");
    if (endAt == std::string_view::npos || (endAt > 0 && bytes[endAt - 1] != '\n')) {
        throw ModelFileError("cut short");
    }
    uint64_t sum = 0;
    std::string_view trailer = bytes.substr(endAt + 4);
    // After "end " come hex digits and CR LF, nothing else.
    if (trailer.size() < 2 || trailer.substr(trailer.size() - 2) != "\r\n" ||
        !ReadHex(trailer.substr(0, trailer.size() - 2), sum) || sum != Fnv(bytes.substr(0, endAt))) {
        throw ModelFileError("damaged");
    }
    JudgeModel m;
    uint64_t gen = 0;
    bool haveCounts = false, haveGeneration = false;
    // The body runs from after the first line up to the "end " line.
    std::string_view body = bytes.substr(firstEnd + 2, endAt - firstEnd - 2);
    while (!body.empty()) {
        const size_t eol = body.find("\r\n");
        if (eol == std::string_view::npos) throw ModelFileError("damaged");
        const std::string_view line = body.substr(0, eol);
        body.remove_prefix(eol + 2);
        if (line.starts_with("t ")) {
            const auto f = Split(line.substr(2), 3);
            uint64_t h = 0, s = 0;
            if (f.size() != 3 || !ReadNumber(f[0], h) || !ReadNumber(f[1], s) || f[2].empty() ||
                h > UINT32_MAX || s > UINT32_MAX || f[2].find(' ') != std::string_view::npos) {
                throw ModelFileError("damaged");
            }
            // The hash is not stored: it is worked out again from the text.
            m.tokens_.emplace(TokenHash(f[2]),
                              Token{Counts{static_cast<uint32_t>(h), static_cast<uint32_t>(s)}, std::string(f[2])});
        } else if (line.starts_with("m ")) {
            const auto f = Split(line.substr(2), 2);
            uint64_t key = 0;
            if (f.size() != 2 || !ReadHex(f[0], key) || (f[1] != "s" && f[1] != "h")) {
                throw ModelFileError("damaged");
            }
            m.messages_[key] = Seen{f[1] == "s", m.nextOrder_++};
        } else if (line.starts_with("messages ")) {
            const auto f = Split(line.substr(9), 2);
            uint64_t h = 0, s = 0;
            if (f.size() != 2 || !ReadNumber(f[0], h) || !ReadNumber(f[1], s) || h > UINT32_MAX ||
                s > UINT32_MAX) {
                throw ModelFileError("damaged");
            }
            m.ham_ = static_cast<uint32_t>(h);
            m.spam_ = static_cast<uint32_t>(s);
            haveCounts = true;
        } else if (line.starts_with("generation ")) {
            // The last generation line decides; one that does not read as hex makes the file
            // damaged at the check below.
            haveGeneration = ReadHex(line.substr(11), gen);
        } else {
            throw ModelFileError("damaged");
        }
    }
    if (!haveCounts || !haveGeneration) throw ModelFileError("damaged");
    if (generation) *generation = gen;
    return m;
}

// The size is checked before reading, so an oversized file is refused without loading it; when the
// size cannot be read, the read goes ahead. nullopt only when the bytes cannot be read; a file
// that reads but does not parse throws ModelFileError.
std::optional<JudgeModel> ReadModelFile(const std::filesystem::path& file) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(file, ec);
    if (!ec && size > kMaxModelFileBytes) {
        throw ModelFileError("larger than " + std::to_string(kMaxModelFileBytes >> 20) + " MB");
    }
    const auto bytes = ReadFileBytes(file);
    if (!bytes) {
        return std::nullopt;
    }
    return JudgeModel::Parse(*bytes);
}

LearnedJudge::LearnedJudge(std::filesystem::path file, EventSink event)
    : file_(std::move(file)), event_(std::move(event)), snapshot_(std::make_shared<JudgeModel>()) {
    std::lock_guard lock(workMutex_);
    // A judge that is ready from its file was announced when it became so; only
    // becoming ready while this process runs is news.
    announcedReady_ = true;
    SaveLocked();  // nothing to add: only reads the file, setting a bad one aside
    // From here on, a model that was not ready from its file is announced by PublishLocked once
    // lessons make it ready.
    announcedReady_ = working_.Ready();
}

LearnedJudge::~LearnedJudge() {
    try {
        Stop();
    } catch (...) {
        // A destructor reports nothing: Stop has told the event sink what failed.
    }
}

// Readers keep the copy they were given even after later publishes replace snapshot_.
std::shared_ptr<const JudgeModel> LearnedJudge::Snapshot() const {
    std::lock_guard lock(snapshotMutex_);
    return snapshot_;
}

// Tokens are made on the caller's thread before any lock is taken. After Stop the lesson is
// dropped, and the first lesson starts the worker if Start was not called.
void LearnedJudge::Learn(Lines header, bool spam) {
    uint64_t key = 0;
    std::vector<std::string> tokens = HeaderTokens(header, &key);
    Lesson lesson{key, std::move(tokens), spam};
    std::lock_guard lock(queueMutex_);
    if (stop_) return;
    queue_.push_back(std::move(lesson));
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    wake_.notify_one();
}

void LearnedJudge::Start() {
    std::lock_guard lock(queueMutex_);
    if (!stop_ && !thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

// Learns straight into working_ and keeps the lesson for the next save, but does not publish, so
// Snapshot shows it only after Publish or Save.
JudgeModel::Change LearnedJudge::LearnNow(const Lines& header, bool spam) {
    uint64_t key = 0;
    std::vector<std::string> tokens = HeaderTokens(header, &key);
    Lesson lesson{key, std::move(tokens), spam};
    std::lock_guard lock(workMutex_);
    const auto change = working_.Learn(lesson.key, lesson.tokens, spam);
    if (change != JudgeModel::Change::None) unsaved_.push_back(std::move(lesson));
    return change;
}

void LearnedJudge::Publish() {
    std::lock_guard lock(workMutex_);
    PublishLocked();
}

// Copies the whole working model, so a snapshot never changes under its readers; the ready message
// is told at most once per process.
void LearnedJudge::PublishLocked() {
    auto copy = std::make_shared<const JudgeModel>(working_);
    if (copy->Ready() && !announcedReady_) {
        announcedReady_ = true;
        Tell("The learned judge is ready: " + std::to_string(copy->Ham()) + " good and " +
             std::to_string(copy->Spam()) + " spam messages learned");
    }
    std::lock_guard lock(snapshotMutex_);
    snapshot_ = std::move(copy);
}

bool LearnedJudge::Save() {
    std::lock_guard lock(workMutex_);
    return SaveLocked();
}

void LearnedJudge::Tell(const std::string& text) {
    if (event_) event_(text);
}

// othersSaved compares the file's time and size with those this process last recorded. With
// nothing of its own to add and no change on disk, it only publishes. Otherwise, under the ".lock"
// file lock, it reads the file again, replays unsaved_ onto it, and writes when it has lessons.
bool LearnedJudge::SaveLocked() {
    std::error_code ec;
    const auto status = std::filesystem::status(file_, ec);
    const bool exists = std::filesystem::exists(status);
    const auto stamp = exists ? std::filesystem::last_write_time(file_, ec) : decltype(stamp_){};
    const uintmax_t size = exists ? std::filesystem::file_size(file_, ec) : 0;
    const bool othersSaved = exists && (stamp != stamp_ || size != size_);
    if (!othersSaved && unsaved_.empty()) {
        PublishLocked();
        return true;
    }
    const FileLock held(file_.string() + ".lock");
    // Under the lock: what others saved, and our lessons on top of it.
    if (exists || std::filesystem::exists(file_, ec)) {
        std::optional<JudgeModel> base;
        std::string bad;
        try {
            base = ReadModelFile(file_);
        } catch (const ModelFileError& e) {
            bad = e.what();
        }
        // The file exists but cannot be read: this is told once, and the lessons stay in unsaved_
        // for a later try.
        if (!base && bad.empty()) {
            if (!unreadable_) {
                unreadable_ = true;
                Tell("The learned judge's file " + file_.string() +
                     " cannot be read; the judge learns without saving");
            }
            PublishLocked();
            return false;
        }
        unreadable_ = false;
        // A file that does not parse is moved aside under ".bad", ".1.bad", ... up to ".999.bad",
        // and the judge goes on from an empty model with its own lessons on top.
        if (!bad.empty()) {
            std::filesystem::path aside;
            for (int k = 0; k < 1000; ++k) {
                aside = file_.string() + (k == 0 ? std::string(".bad") : "." + std::to_string(k) + ".bad");
                if (!RenameNoReplace(file_, aside)) break;
                aside.clear();
            }
            Tell("The learned judge's file " + file_.string() + " is unusable (" + bad + ")" +
                 (aside.empty() ? std::string() : ", set aside as " + aside.filename().string()) +
                 "; the judge starts empty");
            base.emplace();
        }
        // A lesson the file already holds in the same class changes nothing, so replaying after a
        // failed write does not count it twice.
        for (const auto& l : unsaved_) base->Learn(l.key, l.tokens, l.spam);
        working_ = std::move(*base);
    }
    if (!unsaved_.empty()) {
        // Pruning happens only when writing.
        working_.Prune();
        static thread_local std::mt19937_64 random{std::random_device{}()};
        try {
            // Each write gets a new random generation from a generator seeded once per thread.
            WriteFileAtomic(file_, working_.Serialize(random()), kDataFileMode);
            // unsaved_ is cleared only after the write succeeds; a failure keeps the lessons and
            // is told once until a write succeeds again.
            unsaved_.clear();
            writeFailed_ = false;
        } catch (const std::exception& e) {
            if (!writeFailed_) {
                writeFailed_ = true;
                Tell(std::string("The learned judge cannot be saved: ") + e.what());
            }
            PublishLocked();
            return false;
        }
    }
    // Records what this write left on disk, so the next save sees only other writers' changes;
    // when the time cannot be read, size becomes 0.
    stamp_ = std::filesystem::last_write_time(file_, ec);
    size_ = ec ? 0 : std::filesystem::file_size(file_, ec);
    PublishLocked();
    return true;
}

// Wakes on a lesson, on stop, or after kSaveEvery with nothing to do, and takes the whole queue at
// once. It learns the batch under the work lock, saves on stop or at most once a minute, and
// otherwise publishes, so new lessons reach Snapshot at once. busy_ lets Drain wait for the batch
// in hand.
void LearnedJudge::Run() {
    auto lastSave = std::chrono::steady_clock::now();
    std::unique_lock lock(queueMutex_);
    for (;;) {
        wake_.wait_for(lock, kSaveEvery, [&] { return stop_ || !queue_.empty(); });
        std::vector<Lesson> lessons(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
        queue_.clear();
        const bool stopping = stop_;
        busy_ = true;
        lock.unlock();
        {
            std::lock_guard work(workMutex_);
            for (auto& l : lessons) {
                if (working_.Learn(l.key, l.tokens, l.spam) != JudgeModel::Change::None) {
                    unsaved_.push_back(std::move(l));
                }
            }
            const auto now = std::chrono::steady_clock::now();
            if (stopping || now - lastSave >= kSaveEvery) {
                // Also when idle: folds in what the command line learned meanwhile.
                SaveLocked();
                lastSave = now;
            } else if (!lessons.empty()) {
                PublishLocked();
            }
        }
        lock.lock();
        busy_ = false;
        idle_.notify_all();
        if (stopping && queue_.empty()) return;
    }
}

void LearnedJudge::Drain() {
    std::unique_lock lock(queueMutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

// The thread is moved out under the lock, so a second Stop, or the destructor after Stop, finds
// nothing to join. The last Save then runs on the calling thread.
void LearnedJudge::Stop() {
    std::thread worker;
    {
        std::lock_guard lock(queueMutex_);
        stop_ = true;
        worker = std::move(thread_);
    }
    wake_.notify_one();
    if (worker.joinable()) worker.join();
    Save();
}

void SetProcessJudge(LearnedJudge* judge) {
    g_judge.store(judge);
}

LearnedJudge* ProcessJudge() {
    return g_judge.load();
}

// With no judge set, the lesson is dropped.
void LearnFromUser(const Lines& header, bool spam) {
    if (LearnedJudge* judge = g_judge.load()) {
        judge->Learn(header, spam);
    }
}

}  // namespace obx
