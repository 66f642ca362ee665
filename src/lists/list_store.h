#pragma once

#include <cstdint>
#include <mutex>

#include "platform/text_file.h"

namespace obx {

// The six lists every session shares. One lock guards them all: sessions hold it only
// while they read or change a list, never across network I/O.
struct ListStore {
    mutable std::mutex mutex;
    Lines white;      // whitelist.dat
    Lines black;      // blacklist.dat
    Lines rules;      // rules.dat
    Lines ipBlock;    // ipblock.dat
    Lines subjBlock;  // subjblock.dat
    Lines emlBlock;   // emlblock.dat
    Lines myRules;    // myrules.dat: the user's own rules, tried after the service's
    // Bumped, under the mutex, by every change of ipBlock, subjBlock or emlBlock, so an
    // indexed copy of a block list knows it is stale without comparing every line.
    uint64_t blockGeneration = 0;
    // The same for rules: bumped by every change of the rules list, its reordering included.
    uint64_t rulesGeneration = 0;
};

}  // namespace obx
