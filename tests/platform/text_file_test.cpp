/*
 * Tests the file and text helpers: line splitting on any line end, and whole-file replacement that
 * leaves no temporary file and sets a chosen mode. It also covers folders created only for the
 * owner whatever the umask, cleanup of temp files left by processes that have ended, a rename that
 * refuses to replace anything, and windows-1251 conversion and case mapping. Every test works
 * inside a TempEnv root, which starts with the data, config and run folders.
 */
#include "platform/text_file.h"

#include <functional>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/cp1251.h"
#include "support/temp_env.h"

namespace obx {
namespace {

TEST(TextFile, SplitsAtEveryLineEnd) {
    // CR LF, LF and a lone CR each end a line.
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    // A trailing line end adds no empty last line.
    EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));
    EXPECT_EQ(SplitLines("a\r\n\r\nb"), (Lines{"a", "", "b"}));
    // Empty input gives no lines at all, not one empty line.
    EXPECT_EQ(SplitLines(""), Lines{});
}

TEST(TextFile, AtomicWriteReplacesWholeFileWithMode) {
    test::TempEnv env;
    const auto path = env.root() / "list.dat";
    // Every line, the last one included, ends with CR LF.
    WriteLinesAtomic(path, {"one", "two"}, 0600);
    EXPECT_EQ(test::ReadFile(path), "one\r\ntwo\r\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // An empty list gives a truly empty file, with no lone line end.
    WriteLinesAtomic(path, {});
    EXPECT_EQ(test::ReadFile(path), "");
    // FileSync::Skip changes only whether data is synced, not what is written.
    WriteLinesAtomic(path, {"three"}, 0644, FileSync::Skip);
    EXPECT_EQ(test::ReadFile(path), "three\r\n");
    // A missing file reads as no lines instead of failing.
    EXPECT_EQ(ReadLines(env.root() / "missing.dat"), Lines{});
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(env.root())) ++entries;
    // The count of 4 proves that no temporary file is left after the three writes.
    EXPECT_EQ(entries, 4);  // data, config, run, list.dat
}

TEST(TextFile, DataFilesAndFoldersAreTheOwnersAloneWhateverTheUmask) {
    test::TempEnv env;
    // Even a umask of 0277, which strips the owner's write bit, must give 0700 folders and 0600
    // files, so the modes cannot depend on the umask.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        test::Umask umask(mask);
        const auto folder = env.root() / ("f" + std::to_string(mask));
        ASSERT_TRUE(MakePrivateFolder(folder));
        EXPECT_EQ(test::ModeOf(folder), 0700u);
        WriteLinesAtomic(folder / "list.dat", {"one"});
        EXPECT_EQ(test::ModeOf(folder / "list.dat"), 0600u);
        // MakePrivateFolders creates each missing level, and every level gets 0700.
        ASSERT_TRUE(MakePrivateFolders(folder / "a" / "b"));
        EXPECT_EQ(test::ModeOf(folder / "a"), 0700u);
        EXPECT_EQ(test::ModeOf(folder / "a" / "b"), 0700u);
    }
    // A folder an older version made open to others: kept unless told to tighten it.
    const auto old = env.root() / "old";
    std::filesystem::create_directory(old);
    ::chmod(old.c_str(), 0755);
    // An existing folder counts as success and keeps its mode.
    EXPECT_TRUE(MakePrivateFolder(old));
    EXPECT_EQ(test::ModeOf(old), 0755u);
    EXPECT_TRUE(MakePrivateFolder(old, true));
    EXPECT_EQ(test::ModeOf(old), 0700u);
    // A file in the way, or a missing parent, is no folder.
    test::WriteFile(env.root() / "file", "x");
    // A regular file at the path fails even when tightening is asked for.
    EXPECT_FALSE(MakePrivateFolder(env.root() / "file", true));
    // MakePrivateFolder does not create missing parents.
    EXPECT_FALSE(MakePrivateFolder(env.root() / "missing" / "child"));
}

// A pid that was a process a moment ago and is none now.
pid_t DeadPid() {
    // The child exits at once, and waitpid reaps it, so its pid names no process afterwards unless
    // it is reused.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(TextFile, StaleTempFilesOfDeadProcessesAreRemoved) {
    test::TempEnv env;
    const auto dir = env.root() / "OBX";
    std::filesystem::create_directory(dir);
    const std::string dead = std::to_string(DeadPid());
    const std::string self = std::to_string(::getpid());
    // Each stale name is a base, ".tmp.", the pid of an ended process, ".", and a number; the base
    // may itself contain ".tmp.".
    const std::vector<std::string> stale = {
        "evnlog.dat.tmp." + dead + ".0",
        "host.bob.uidl.tmp." + dead + ".17",
        "answer-3.tmp.tmp." + dead + ".2",
    };
    // Each kept name breaks one part of that pattern: the running pid, pid 1, no tmp part, a
    // non-numeric, zero or negative pid, a missing or empty counter, an empty base, or "tmpx".
    const std::vector<std::string> kept = {
        "evnlog.dat.tmp." + self + ".4",  // this process may be writing it
        "rules.dat.tmp.1.0",              // pid 1 always runs
        "evnlog.dat",
        "notes.tmp.x1.2",
        "notes.tmp." + dead,
        "notes.tmp." + dead + ".",
        ".tmp." + dead + ".1",
        "notes.tmp.0.1",
        "notes.tmp.-5.1",
        "notes.tmpx." + dead + ".1",
    };
    for (const auto& name : stale) test::WriteFile(dir / name, "half");
    for (const auto& name : kept) test::WriteFile(dir / name, "keep");
    // A folder with a stale-looking name is left alone, because only files are removed.
    std::filesystem::create_directory(dir / ("folder.tmp." + dead + ".1"));
    // The scan does not descend into subfolders.
    test::WriteFile(dir / "DATA" / ("below.tmp." + dead + ".1"), "not this folder");

    // The return value counts the files removed.
    EXPECT_EQ(RemoveStaleTempFiles(dir), stale.size());
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir / ("folder.tmp." + dead + ".1")));
    EXPECT_TRUE(std::filesystem::exists(dir / "DATA" / ("below.tmp." + dead + ".1")));
    // A missing folder gives 0 instead of an error.
    EXPECT_EQ(RemoveStaleTempFiles(env.root() / "missing"), 0u);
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
            // On refusal the source keeps its content.
            EXPECT_EQ(RenameNoReplace(from, to), std::errc::file_exists);
            EXPECT_EQ(test::ReadFile(from), "moved");
        } else {
            EXPECT_FALSE(RenameNoReplace(from, to));
            EXPECT_EQ(test::ReadFile(to), "moved");
            EXPECT_FALSE(fs::exists(from));
        }
    }
    // The file that was in the way still has its own content.
    EXPECT_EQ(test::ReadFile(env.root() / "a file"), "kept");
}

TEST(Cp1251, RoundTripAndCase) {
    const std::string cyr = "\xCF\xF0\xE8\xE2\xE5\xF2 \xA8\xB8";  // "Привет Ёё"
    EXPECT_EQ(Cp1251ToUtf8(cyr), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\x81\xD1\x91");
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(cyr)), cyr);
    // A character outside the code page becomes "?".
    EXPECT_EQ(Utf8ToCp1251("\xE4\xB8\xAD"), "?");  // a CJK character has no place in the code page
    // A cut UTF-8 sequence becomes one "?".
    EXPECT_EQ(Utf8ToCp1251("a\xC3"), "a?");        // cut sequence
    // Case mapping also changes letters above the ASCII range, in both directions.
    EXPECT_EQ(AnsiLowerCase("ABC \xCF\xA8"), "abc \xEF\xB8");
    EXPECT_EQ(AnsiUpperCase("abc \xEF\xB8"), "ABC \xCF\xA8");
}

}  // namespace
}  // namespace obx
