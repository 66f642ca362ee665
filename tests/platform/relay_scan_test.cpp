#include "platform/net/relay_scan.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace obx {
namespace {

// What the client must receive for a multi-line answer: each line (up to LF, one CR
// before it dropped) followed by CR LF, up to and including the "." line.
std::string Expected(const std::string& wire) {
    std::string out;
    size_t start = 0;
    for (;;) {
        const size_t lf = wire.find('\n', start);
        if (lf == std::string::npos)
            return out + "<unterminated>";
        std::string line = wire.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line + "\r\n";
        if (line == ".")
            return out;
        start = lf + 1;
    }
}

// Feeds wire in pieces of `piece` bytes as a socket might deliver them; returns what was
// relayed, the bytes left after the final line, and the most ever held back.
struct Fed {
    std::string relayed;
    std::string rest;
    size_t maxHeld = 0;
};
Fed Feed(const std::string& wire, size_t piece) {
    Fed f;
    RelayState state;
    std::string pending;
    size_t next = 0;
    const auto sink = [&](std::string_view chunk) { f.relayed.append(chunk); };
    while (!state.done) {
        pending.erase(0, RelayScan(pending, state, sink));
        if (state.done)
            break;
        f.maxHeld = std::max(f.maxHeld, pending.size());
        if (next >= wire.size())
            break;
        pending += wire.substr(next, piece);
        next += piece;
    }
    f.rest = pending + (next < wire.size() ? wire.substr(next) : "");
    return f;
}

TEST(RelayScan, ByteExactAtEveryChunkSize) {
    const std::string longLine(20000, 'x');
    const struct {
        const char* name;
        std::string wire;
    } cases[] = {
        {"crlf lines", "Subject: a\r\n\r\nbody\r\n.\r\n"},
        {"bare lf", "line1\nline2\r\nline3\n.\n"},
        {"dot-stuffed", "..one\r\n...\r\n..\r\n.x\r\n.\r\n"},
        {"dot first", ".\r\n"},
        {"cr inside lines", "a\rb\r\nc\r\r\n.\r\rx\r\n\r.\r\n.\r\n"},
        {"long lines", "a\r\n" + longLine + "\r\n." + longLine + "\n" + longLine + "\r\r\n.\r\n"},
        {"empty lines", "\r\n\n\r\n\n.\r\n"},
        // Pieces of 8193 and 9000 end right after the CR, or right before the ".", of a
        // line that goes out in parts.
        {"long line, CR at a piece end", std::string(8192, 'x') + "\r\n.\r\n"},
        {"long line, dot after a piece end", std::string(9000, 'x') + ".\r\n..\r\n.\r\n"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {1u, 2u, 3u, 5u, 16u, 17u, 100u, 8193u, 9000u, 100000u}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Fed f = Feed(c.wire + "+OK next\r\n", piece);
            EXPECT_EQ(f.relayed, Expected(c.wire));
            EXPECT_EQ(f.rest, "+OK next\r\n");  // the next answer is not touched
            EXPECT_LE(f.maxHeld, 8 * 1024 + piece);
        }
    }
}

TEST(RelayScan, RandomLineEndsAndDots) {
    std::mt19937 rnd(42);
    const char alphabet[] = {'a', 'b', '\r', '\n', '.', '\n', ' '};
    for (int round = 0; round < 300; ++round) {
        std::string wire;
        const size_t len = rnd() % 400;
        for (size_t i = 0; i < len; ++i) wire += alphabet[rnd() % sizeof alphabet];
        // Nothing before the end may read as the final line.
        std::string safe;
        for (size_t i = 0; i < wire.size(); ++i) {
            const bool lineStart = safe.empty() || safe.back() == '\n';
            if (lineStart && wire[i] == '.')
                safe += '.';  // dot-stuffed, as a server sends it
            safe += wire[i];
        }
        safe += "\r\n.\r\n";
        const size_t piece = 1 + rnd() % 40;
        SCOPED_TRACE("round " + std::to_string(round));
        const Fed f = Feed(safe, piece);
        EXPECT_EQ(f.relayed, Expected(safe));
        EXPECT_EQ(f.rest, "");
    }
}

}  // namespace
}  // namespace obx
