#include "analysis/text_util.h"

#include <gtest/gtest.h>

#include <random>

namespace obx {
namespace {

// The word-at-a-time helpers must agree with a byte-by-byte reading for every byte value,
// bytes beyond ASCII (which the lowering leaves alone) among them.
TEST(TextUtilTest, WordsAgreeWithBytes) {
    std::mt19937_64 rng(11);
    const char probes[] = {'=', ':', 'x', '\0', '\xFF', '\x80'};
    for (int run = 0; run < 20000; ++run) {
        unsigned char b[8];
        for (auto& c : b) {
            // Mostly letters and the probes' neighbours, so that matches and near misses occur.
            const uint64_t r = rng();
            c = static_cast<unsigned char>(r % 3 == 0 ? r >> 8 : "=:xX@AZ[`az{\x80\xC0\xFF"[(r >> 8) % 16]);
        }
        const uint64_t w = words::Load(reinterpret_cast<const char*>(b));
        const uint64_t lowered = words::LowerAscii(w);
        for (int i = 0; i < 8; ++i) {
            const unsigned char expected = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
            ASSERT_EQ(static_cast<unsigned char>(lowered >> (8 * i)), expected) << int(b[i]);
        }
        for (const char c : probes) {
            unsigned first = 8;
            for (unsigned i = 0; i < 8 && first == 8; ++i) {
                if (b[i] == static_cast<unsigned char>(c)) first = i;
            }
            ASSERT_EQ(words::Find(w, c), first);
        }
        const size_t n = rng() % 8;
        uint64_t part = 0;
        std::memcpy(&part, b, n);
        ASSERT_EQ(words::LoadPart(reinterpret_cast<const char*>(b), n), part);
    }
}

TEST(TextUtilTest, EraseAll) {
    const struct {
        std::string text, what, expected;
    } cases[] = {
        {"abcabc", "b", "acac"},
        {"aaaa", "aa", ""},
        {"aaa", "aa", "a"},
        {"x-x-original-real-y", "x-original-", "x-real-y"},  // no second look at what is left
        {"abc", "", "abc"},
        {"", "a", ""},
        {"abc", "abcd", "abc"},
    };
    for (const auto& c : cases) {
        std::string s = c.text, r = c.text;
        EXPECT_EQ(EraseAll(s, c.what), ReplaceAll(r, c.what, ""));
        EXPECT_EQ(s, c.expected) << c.text << " - " << c.what;
        EXPECT_EQ(s, r);
    }
}

}  // namespace
}  // namespace obx
