#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_file.h"

namespace obx {

// The features of a message header (the lines TOP n 0 gives) that tell who sent it and
// how: the relay chain, the ids and dates the sending software writes, the sender's
// names, the subject's words and the MIME shapes. Each token is short, has no blank or
// control byte, and begins with the name of its feature ("rcv.ip24:", "mid.dom=from",
// "s:word", ...). Every token appears once; at most kMaxHeaderTokens of them.
// key: when given, gets MessageKey of the header (read once for both).
std::vector<std::string> HeaderTokens(const Lines& header, uint64_t* key = nullptr);

inline constexpr size_t kMaxHeaderTokens = 400;

// A token as the judge looks it up: FNV-1a (64 bits) of its text.
inline constexpr uint64_t kTokenHashSeed = 1469598103934665603ULL;
inline uint64_t TokenHash(std::string_view token) {
    uint64_t h = kTokenHashSeed;
    for (char c : token) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// HeaderTokens as their TokenHash, in the same order, without making their text.
std::vector<uint64_t> HeaderTokenHashes(const Lines& header, uint64_t* key = nullptr);

// The key under which one message is learned once: its Message-ID (letter case and
// blanks aside) or, without one, a digest of the fields its sender and relays wrote
// (folding and blanks aside; lines added on the way to a claim do not count).
uint64_t MessageKey(const Lines& header);

// Seconds since 1970 (UTC) of an RFC 822 date, the zone applied; false when the text
// does not read as one. zoneMinutes gets the zone's offset.
bool ParseMailDate(std::string_view text, int64_t& utc, int& zoneMinutes);

}  // namespace obx
