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
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    bool Matches(const std::string& line, std::string_view text) const;

    Kind kind_;
    bool built_ = false;
    uint64_t generation_ = 0;
    Lines snap_;
    std::vector<uint32_t> order_;  // position -> line
    std::vector<uint32_t> pos_;    // line -> position
    std::unordered_map<std::string, std::vector<uint32_t>, Hash, std::equal_to<>> keys_;
    std::vector<uint32_t> irregular_;  // lines with too many keys: tested one by one
};

// The candidate addresses of a "qv-email" value: every text between two "|". Empty
// optional when the value holds so many "|" that testing line by line is cheaper.
std::optional<std::vector<std::string_view>> EnclosedTexts(std::string_view qvEmail);

}  // namespace obx
