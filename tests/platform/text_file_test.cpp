#include "platform/text_file.h"

#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "support/temp_env.h"

namespace obx {
namespace {

TEST(TextFile, SplitsAtEveryLineEnd) {
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));
    EXPECT_EQ(SplitLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(SplitLines(""), Lines{});
}

TEST(TextFile, AtomicWriteReplacesWholeFileWithMode) {
    test::TempEnv env;
    const auto path = env.root() / "list.dat";
    WriteLinesAtomic(path, {"one", "two"}, 0600);
    EXPECT_EQ(test::ReadFile(path), "one\r\ntwo\r\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    WriteLinesAtomic(path, {});
    EXPECT_EQ(test::ReadFile(path), "");
    WriteLinesAtomic(path, {"three"}, 0644, FileSync::Skip);
    EXPECT_EQ(test::ReadFile(path), "three\r\n");
    EXPECT_EQ(ReadLines(env.root() / "missing.dat"), Lines{});
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(env.root())) ++entries;
    EXPECT_EQ(entries, 4);  // data, config, run, list.dat
}

TEST(TextFile, RenameNoReplaceNeverReplaces) {
    namespace fs = std::filesystem;
    test::TempEnv env;
    const fs::path from = env.root() / "from";
    const struct {
        const char* name;
        std::function<void(const fs::path&)> taken;  // null: the new name is free
    } cases[] = {
        {"free", nullptr},
        {"a file", [](const fs::path& p) { test::WriteFile(p, "kept"); }},
        {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }},
        {"a dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path to = env.root() / c.name;
        test::WriteFile(from, "moved");
        if (c.taken) {
            c.taken(to);
            EXPECT_EQ(RenameNoReplace(from, to), std::errc::file_exists);
            EXPECT_EQ(test::ReadFile(from), "moved");
        } else {
            EXPECT_FALSE(RenameNoReplace(from, to));
            EXPECT_EQ(test::ReadFile(to), "moved");
            EXPECT_FALSE(fs::exists(from));
        }
    }
    EXPECT_EQ(test::ReadFile(env.root() / "a file"), "kept");
}

TEST(Cp1251, RoundTripAndCase) {
    const std::string cyr = "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8";  // "Привет Ёё"
    EXPECT_EQ(Cp1251ToUtf8(cyr), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91");
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(cyr)), cyr);
    EXPECT_EQ(Utf8ToCp1251("\xE4\xB8\xAD"), "?");  // a CJK character has no place in the code page
    EXPECT_EQ(Utf8ToCp1251("a\xC3"), "a?");        // cut sequence
    EXPECT_EQ(AnsiLowerCase("ABC \xCF\xA8"), "abc \xEF\xB8");
    EXPECT_EQ(AnsiUpperCase("abc \xEF\xB8"), "ABC \xCF\xA8");
}

}  // namespace
}  // namespace obx
