/*
 * Indexes a snapshot of one block list to find the first position holding any of a message's
 * texts. Build copies the lines, extracts each line's keys, groups equal keys into entries listing
 * their lines, and hashes the entries into an open-addressed table. Find probes that table and
 * tests the few lines with too many keys one by one. Positions start in line order and change only
 * through MoveUp until the next Build.
 */
#include "check/block_index.h"

#include <algorithm>

namespace obx {

namespace {

// A line with more than this many keys is not indexed but searched by text on every Find.
constexpr size_t kMaxKeys = 16;

}  // namespace

bool BlockIndex::Stale(const Lines& live, uint64_t generation) const {
    // A rule update may rewrite a line in place or drop one and add another, leaving the
    // vector's size and storage as they were: only the generation tells.
    return !built_ || generation != generation_ || live.size() != order_.size();
}

void BlockIndex::Build(const Lines& live, uint64_t generation) {
    built_ = true;
    generation_ = generation;
    // The lines are copied because entries keep offsets into them, so edits to the live list
    // cannot shift those offsets.
    snap_ = live;
    const auto n = static_cast<uint32_t>(snap_.size());
    order_.resize(n);
    pos_.resize(n);
    entries_.clear();
    ids_.clear();
    slots_.clear();
    irregular_.clear();
    struct Key {
        uint64_t hash;
        uint32_t line, offset, size;
    };
    std::vector<Key> keys;
    keys.reserve(n * 2);
    std::vector<std::string_view> found;
    for (uint32_t id = 0; id < n; ++id) {
        // Every Build restarts positions in line order, dropping earlier MoveUp swaps.
        order_[id] = pos_[id] = id;
        const std::string_view line = snap_[id];
        if (line.empty()) {
            continue;  // empty lines are skipped
        }
        found.clear();
        if (kind_ == Kind::Address) {
            const size_t eq = line.find('=');
            // An Address line without "=" gets no key and can never match; with no TAB after the
            // "=", the key runs to the line's end.
            if (eq == std::string_view::npos) continue;
            const size_t tab = line.find('\t', eq + 1);
            found.push_back(line.substr(eq + 1, tab == std::string_view::npos ? std::string_view::npos
                                                                                : tab - eq - 1));
        } else {
            // Every "=" paired with every later TAB gives a key, as Matches tests: "a=x\ty\t"
            // yields "x" and "x\ty". The count grows as a product, and the loops stop at one past
            // kMaxKeys, which is enough to mark the line irregular.
            for (size_t eq = line.find('='); eq != std::string_view::npos && found.size() <= kMaxKeys;
                 eq = line.find('=', eq + 1)) {
                for (size_t tab = line.find('\t', eq + 1);
                     tab != std::string_view::npos && found.size() <= kMaxKeys;
                     tab = line.find('\t', tab + 1)) {
                    found.push_back(line.substr(eq + 1, tab - eq - 1));
                }
            }
        }
        if (found.size() > kMaxKeys) {
            irregular_.push_back(id);
            continue;
        }
        for (const auto key : found) {
            keys.push_back({HashOf(key), id, static_cast<uint32_t>(key.data() - line.data()),
                            static_cast<uint32_t>(key.size())});
        }
    }
    auto text = [&](const Key& k) { return std::string_view(snap_[k.line]).substr(k.offset, k.size); };
    // Equal keys together, each one's lines in list order.
    std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        return a.hash != b.hash ? a.hash < b.hash : text(a) < text(b);
    });
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        Entry e{keys[i].line, keys[i].offset, keys[i].size, static_cast<uint32_t>(ids_.size()), 0};
        for (; j < keys.size() && keys[j].hash == keys[i].hash && text(keys[j]) == text(keys[i]); ++j) {
            // A line holding the same key twice is listed once: the stable sort puts its copies
            // next to each other.
            if (e.count == 0 || ids_.back() != keys[j].line) {
                ids_.push_back(keys[j].line);
                ++e.count;
            }
        }
        entries_.push_back(e);
        i = j;
    }
    // The smallest power of two from 16 that is at least twice the entries; 20 entries give 64.
    // With at least half the slots empty, a probe always reaches an empty slot.
    size_t size = 16;
    while (size < entries_.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (uint32_t k = 0; k < entries_.size(); ++k) {
        const uint64_t h = HashOf(KeyText(entries_[k]));
        size_t i = static_cast<size_t>(h) & (size - 1);
        while (slots_[i].entry != 0) i = (i + 1) & (size - 1);
        // Linear probing; the tag keeps the hash's high 32 bits, so most mismatches are rejected
        // without comparing text.
        slots_[i] = Slot{static_cast<uint32_t>(h >> 32), k + 1};
    }
}

bool BlockIndex::Matches(const std::string& line, std::string_view text) const {
    std::string needle;
    needle.reserve(text.size() + 2);
    needle += '=';
    needle += text;
    needle += '\t';
    return line.find(needle) != std::string::npos;
}

size_t BlockIndex::Find(const std::vector<std::string_view>& texts) const {
    size_t best = npos;
    for (const auto text : texts) {
        if (!slots_.empty()) {
            const uint64_t h = HashOf(text);
            const size_t mask = slots_.size() - 1;
            for (size_t i = static_cast<size_t>(h) & mask; slots_[i].entry != 0; i = (i + 1) & mask) {
                if (slots_[i].tag != static_cast<uint32_t>(h >> 32)) continue;
                const Entry& e = entries_[slots_[i].entry - 1];
                if (KeyText(e) != text) continue;
                // Each line holding the key is looked at and the smallest position is taken, since
                // MoveUp may have put a later line ahead of an earlier one.
                for (uint32_t k = e.at; k < e.at + e.count; ++k) best = std::min<size_t>(best, pos_[ids_[k]]);
                break;
            }
        }
        // An irregular line is tested only when it could beat the best position found so far.
        for (const uint32_t id : irregular_) {
            if (pos_[id] < best && Matches(snap_[id], text)) best = pos_[id];
        }
    }
    return best;
}

void BlockIndex::MoveUp(size_t position) {
    if (position == 0 || position >= order_.size()) return;
    std::swap(order_[position], order_[position - 1]);
    pos_[order_[position]] = static_cast<uint32_t>(position);
    pos_[order_[position - 1]] = static_cast<uint32_t>(position - 1);
}

std::optional<std::vector<std::string_view>> EnclosedTexts(std::string_view qvEmail) {
    std::vector<size_t> bars;
    for (size_t i = 0; i < qvEmail.size(); ++i) {
        if (qvEmail[i] == '|') bars.push_back(i);
    }
    // n bars give n(n-1)/2 texts, 496 at 32.
    if (bars.size() > 32) {
        return std::nullopt;
    }
    std::vector<std::string_view> out;
    // Every pair of bars counts, not only neighbours: "|a|b|" gives "a", "a|b" and "b", and
    // adjacent bars give an empty text.
    for (size_t a = 0; a < bars.size(); ++a) {
        for (size_t b = a + 1; b < bars.size(); ++b) {
            out.push_back(qvEmail.substr(bars[a] + 1, bars[b] - bars[a] - 1));
        }
    }
    return out;
}

}  // namespace obx
