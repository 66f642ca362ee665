#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// A snapshot of one block list with an index, so a message is matched against thousands
// of entries without reading them all. Positions follow the list order; MoveUp mirrors
// the reordering the matching does.
class BlockIndex {
public:
    enum class Kind {
        EqualsTab,  // a line matches text t when it contains "=" t TAB
        Address,    // the text between the first "=" and the TAB after it
    };

    explicit BlockIndex(Kind kind) : kind_(kind) {}

    // True when the list changed since the snapshot was taken (another writer bumped the
    // store's block generation); then Build again.
    bool Stale(const Lines& live, uint64_t generation) const;
    void Build(const Lines& live, uint64_t generation);
    // After a change this index made itself (MoveUp on the live list and here).
    void SetGeneration(uint64_t generation) { generation_ = generation; }

    // The first position whose line matches any of the texts; npos when none does. For
    // Address the texts are the candidate addresses.
    size_t Find(const std::vector<std::string_view>& texts) const;
    const std::string& LineAt(size_t position) const { return snap_[order_[position]]; }
    // The line at position changes places with the one before it.
    void MoveUp(size_t position);

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    // A distinct key: its text in a line of the snapshot, and the lines holding it as
    // ids_[at, at + count), in list order.
    struct Entry {
        uint32_t line, offset, size;
        uint32_t at, count;
    };
    // A slot of the open-addressed table: the high bits of the key's hash and its entry
    // + 1 (0: empty). One flat array, so a lookup costs a cache line or two, not a chain
    // of nodes.
    struct Slot {
        uint32_t tag = 0;
        uint32_t entry = 0;
    };
    static uint64_t HashOf(std::string_view s) { return std::hash<std::string_view>{}(s); }
    std::string_view KeyText(const Entry& e) const {
        return std::string_view(snap_[e.line]).substr(e.offset, e.size);
    }
    bool Matches(const std::string& line, std::string_view text) const;

    Kind kind_;
    bool built_ = false;
    uint64_t generation_ = 0;
    Lines snap_;
    std::vector<uint32_t> order_;  // position -> line
    std::vector<uint32_t> pos_;    // line -> position
    std::vector<Entry> entries_;
    std::vector<uint32_t> ids_;
    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::vector<uint32_t> irregular_;  // lines with too many keys: tested one by one
};

// The candidate addresses of a "qv-email" value: every text between two "|". Empty
// optional when the value holds so many "|" that testing line by line is cheaper.
std::optional<std::vector<std::string_view>> EnclosedTexts(std::string_view qvEmail);

}  // namespace obx
