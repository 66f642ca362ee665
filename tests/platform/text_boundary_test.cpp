#include "platform/qt/text_boundary.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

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

// A file name keeps the file system's bytes from a dialog to the core and back, and is
// core text only through PathText: a Cyrillic name is neither read as windows-1251 nor
// handed to the core as UTF-8 text.
TEST(TextBoundary, FileNamesCrossAsTheFileSystemWritesThem) {
    const QString hello = QStringLiteral("\u041F\u0440\u0438\u0432\u0435\u0442");  // "Привет"
    const QString name = QStringLiteral("/tmp/") + hello + QStringLiteral(" 1.eml");
    const std::filesystem::path path = PathFromQString(name);
    EXPECT_EQ(path.native(), "/tmp/\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 1.eml");
    EXPECT_EQ(PathToQString(path), name);
    EXPECT_EQ(PathText(path.filename()), "\xCF\xF0\xE8\xE2\xE5\xF2 1.eml");
    EXPECT_EQ(ToQString(PathText(path.filename())), hello + QStringLiteral(" 1.eml"));
}

}  // namespace
}  // namespace obx
