#include "config/language_file.h"

#include <algorithm>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/label_texts.h"
#include "support/temp_env.h"

namespace obx {
namespace {

TEST(LanguageFile, LinesCarryKindAndPropertyAndLoseTheirTabs) {
    const auto lines = ParseLanguageFile(
        "#c\n[MF=OBX]\r\n*LABEL\r!caption\n\tLGet=Got\t %d<br>from %s\r\n\r\n&Frame1\r\n"
        "[ST=Settings]\r\nUpTime=a<br>b\r\n[broken]\r\n");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].type, LangLine::Type::Window);
    EXPECT_EQ(lines[0].name, "MF");
    EXPECT_EQ(lines[0].text, "OBX");
    EXPECT_EQ(lines[1].name, "LGet");
    EXPECT_EQ(lines[1].text, "Got %d\rfrom %s");
    EXPECT_EQ(lines[1].kind, "LABEL");
    EXPECT_EQ(lines[1].property, "caption");
    EXPECT_EQ(lines[2].type, LangLine::Type::Step);
    EXPECT_EQ(lines[4].kind, "LABEL");  // a header keeps kind and property
    EXPECT_EQ(lines[5].name, "");       // no "=": a window of no name
}

TEST(LanguageFile, LabelTextsAreTheEntriesDirectlyUnderTheirWindow) {
    const auto map = LabelTextsOf(ParseLanguageFile(
        "LGet=before any window\r\n[MF=OBX]\r\nLGet=\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE %d\r\n&Frame1\r\n"
        "LDel=inside a frame\r\n[UR=U]\r\nLBusy=busy\r\n"));
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at({"MF", "LGet"}), "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE %d");
    EXPECT_EQ(map.at({"UR", "LBusy"}), "busy");
    SetLabelTexts(map);
    EXPECT_EQ(LabelText("MF", "LGet"), "\xCF\xEE\xEB\xF3\xF7\xE5\xED\xEE %d");
    EXPECT_EQ(LabelText("MF", "LDel"), "Locked %d messages as spam from %s");  // built in
    SetLabelTexts({});
    EXPECT_EQ(LabelText("MF", "LGet"), "Get %d messages from %s");
}

class LanguageFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        folders.shipped = env.root() / "langs";
        folders.user = env.dataHome() / "OBX";
        test::WriteFile(folders.shipped / "default.lng", "[MF=english default]\r\n");
        test::WriteFile(folders.shipped / "english.lng", "[MF=english]\r\n");
        test::WriteFile(folders.shipped / "russian.lng", "[MF=\xF0\xF3\xF1\xF1\xEA\xE8\xE9]\r\n");
    }
    test::TempEnv env;
    LanguageFolders folders;
};

TEST_F(LanguageFolderTest, TheUsersChoiceWinsAndARussianLocaleStartsInRussian) {
    EXPECT_EQ(LanguageInForce(folders, "en_GB.UTF-8"), folders.shipped / "default.lng");
    EXPECT_EQ(LanguageInForce(folders, "ru_RU.UTF-8"), folders.shipped / "russian.lng");
    EXPECT_EQ(LanguageInForce(folders, ""), folders.shipped / "default.lng");
    test::WriteFile(folders.user / "default.lng", "[MF=mine]\r\n");
    EXPECT_EQ(LanguageInForce(folders, "ru_RU.UTF-8"), folders.user / "default.lng");
    auto langs = EnumLangs(folders);
    std::sort(langs.begin(), langs.end());
    EXPECT_EQ(langs, (std::vector<std::string>{"english", "russian"}));
}

TEST_F(LanguageFolderTest, SwitchingReplacesTheUsersFileWholeOrNotAtAll) {
    std::string why;
    ASSERT_TRUE(SwitchLanguage(folders, "russian", why)) << why;
    EXPECT_EQ(test::ReadFile(folders.user / "default.lng"), test::ReadFile(folders.shipped / "russian.lng"));
    // A language whose file is gone or unreadable leaves the one in force as it is.
    EXPECT_FALSE(SwitchLanguage(folders, "german", why));
    EXPECT_FALSE(why.empty());
    ::chmod((folders.shipped / "english.lng").c_str(), 0);
    if (::geteuid() != 0) {
        EXPECT_FALSE(SwitchLanguage(folders, "english", why));
    }
    EXPECT_FALSE(SwitchLanguage(folders, "default", why));
    EXPECT_FALSE(SwitchLanguage(folders, "../langs/english", why));
    EXPECT_EQ(test::ReadFile(folders.user / "default.lng"), test::ReadFile(folders.shipped / "russian.lng"));
    const auto lines = LoadLanguage(folders, "en_US.UTF-8");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "\xF0\xF3\xF1\xF1\xEA\xE8\xE9");
    SetLabelTexts({});
}

}  // namespace
}  // namespace obx
