#include "platform/qt/text_boundary.h"

#include <gtest/gtest.h>

namespace obx {
namespace {

TEST(TextBoundary, CyrillicAndPunctuationCrossBothWays) {
    const struct {
        std::string cp1251;
        const char* utf8;
    } cases[] = {
        {"\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
        {"\xA8\xB8 \xB9 \x85 \x96", "Ёё № … –"},
        {"plain ASCII", "plain ASCII"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const QString shown = ToQString(c.cp1251);
        EXPECT_EQ(shown, QString::fromUtf8(c.utf8));
        EXPECT_EQ(FromQString(shown), c.cp1251);
    }
}

TEST(TextBoundary, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    const QString text = ToQString(all);
    EXPECT_EQ(text.size(), 256);
    EXPECT_EQ(FromQString(text), all);
}

TEST(TextBoundary, WhatTheCodePageLacksBecomesAQuestionMark) {
    EXPECT_EQ(FromQString(QString::fromUtf8("a日b😀c")), "a?b?c");
}

}  // namespace
}  // namespace obx
