/*
 * Exercises the per-account state files (".uidl", ".del", ".gry", ".todel") through one
 * AccountState at a time, in the order Load, change, Save. The fixture copies four prepared files
 * into a temporary data directory so each test starts from the same bytes. Save must write back
 * unchanged every line it cannot parse, and may change only the lines an operation touched. A file
 * that is present but cannot be read must make Load throw, while a missing file loads as empty.
 * The last test lists every ".del" file in a directory with its size.
 */
#include "check/account_state.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// The fixtures hold lines the code does not understand: a lock time that is no number, a
// line without "=" or TAB, "#", an id with "=", a grey line without an end time, and
// windows-1251 bytes.
struct AccountStateFiles : ::testing::Test {
    test::TempEnv env;
    fs::path data = env.root() / "OBX" / "DATA";
    // The account's files share the prefix "pop.example.com.alice"; the constructor copies the
    // fixtures under that prefix so that files.Uidl() and the others name them.
    AccountFiles files{data, "pop.example.com", "alice"};
    OleDate now = EncodeDateTime(2024, 3, 20, 12, 0, 0);  // 45371.5

    AccountStateFiles() {
        // The directory must exist before copy_file, which does not create parent directories.
        fs::create_directories(data);
        for (const char* suffix : {".uidl", ".del", ".gry", ".todel"})
            fs::copy_file(Fixture(suffix), data / (std::string("pop.example.com.alice") + suffix));
    }
    static fs::path Fixture(const std::string& suffix) {
        return test::TestData() / "state" / ("pop.example.com.alice" + suffix);
    }
    static std::string FixtureBytes(const std::string& suffix) { return ReadFile(Fixture(suffix)); }
};

// Whatever Load reads must come back byte for byte, whether or not Save rewrites each file from
// the parsed lists.
TEST_F(AccountStateFiles, RoundTripsAreByteIdentical) {
    // With 0 no part is marked changed; with kAll every file is rewritten from the parsed lists,
    // and the bytes must still match.
    for (const unsigned rewritten : {0u, unsigned(AccountState::kAll)}) {
        SCOPED_TRACE(rewritten);
        AccountState state(files);
        state.Load();
        // All six ".del" lines are held, including the four that have no number, no TAB, only "#",
        // or an "=" inside the id.
        EXPECT_EQ(state.stopped.size(), 6u);
        EXPECT_EQ(state.grey.back(), "bare");
        state.Changed(rewritten);
        state.Save();
        EXPECT_EQ(ReadFile(files.Uidl()), FixtureBytes(".uidl"));
        EXPECT_EQ(ReadFile(files.Del()), FixtureBytes(".del"));
        EXPECT_EQ(ReadFile(files.Gry()), FixtureBytes(".gry"));
        EXPECT_EQ(ReadFile(files.Todel()), FixtureBytes(".todel"));
    }
}

// Each case starts from fresh fixture bytes, applies one operation and compares all four files.
// This shows which lines moved and that every other byte stayed put.
TEST_F(AccountStateFiles, OperationsChangeOnlyTheirLines) {
    const std::string del = FixtureBytes(".del");
    const struct {
        const char* name;
        std::function<void(AccountState&)> change;
        std::string uidl, del, gry, todel;
    } cases[] = {
        // Seven days: S2 and the id "A=b" expire; a lock time that is no number never does.
        {"expire", [&](AccountState& s) { s.ExpireStopped(3, now); }, FixtureBytes(".uidl"),
         "S1=45371,5\t1200\r\nnotime=later\t5\r\nno tab at all\r\n#\r\n", FixtureBytes(".gry"),
         "T1\r\nT2\r\nS2\r\nA=b\r\n"},
        {"never expire", [&](AccountState& s) { s.ExpireStopped(0, now + 4000); },
         FixtureBytes(".uidl"), del, FixtureBytes(".gry"), FixtureBytes(".todel")},
        // Either decimal separator reads; no end time or an unreadable one is kept.
        {"age grey", [&](AccountState& s) { s.AgeGrey(now); }, FixtureBytes(".uidl"), del,
         "G1=x 45400\r\nG3=z soon\r\nbare\r\n", FixtureBytes(".todel")},
        {"release", [](AccountState& s) { s.Release({"S1", "NOTIME"}); },
         FixtureBytes(".uidl") + "S1\r\nNOTIME\r\n",
         "S2=45300.25\t300\r\nno tab at all\r\n#\r\nA=b=45000\t7\r\n", FixtureBytes(".gry"),
         FixtureBytes(".todel")},
        {"delete", [](AccountState& s) { s.MarkForDeletion({"S2", "none"}); },
         FixtureBytes(".uidl"),
         "S1=45371,5\t1200\r\nnotime=later\t5\r\nno tab at all\r\n#\r\nA=b=45000\t7\r\n",
         FixtureBytes(".gry"), "T1\r\nT2\r\nS2\r\nnone\r\n"},
        {"stop", [&](AccountState& s) { s.AddStopped("N", now, "42", ','); }, FixtureBytes(".uidl"),
         del + "N=45371,5\t42\r\n", FixtureBytes(".gry"), FixtureBytes(".todel")},
        // ".todel" carried out: the file goes.
        {"todel done",
         [](AccountState& s) {
             // Clearing the list alone is not enough: Changed(kTodel) marks the part so Save deals
             // with it, and an empty list then removes the file instead of leaving it empty.
             s.todel.clear();
             s.Changed(AccountState::kTodel);
         },
         FixtureBytes(".uidl"), del, FixtureBytes(".gry"), ""},
    };
    // Because Save rewrote the files in the previous case, the fixtures are copied back with
    // overwrite_existing before each case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* suffix : {".uidl", ".del", ".gry", ".todel"})
            fs::copy_file(Fixture(suffix), data / (std::string("pop.example.com.alice") + suffix),
                          fs::copy_options::overwrite_existing);
        // Only the expire case removes the header file kept for S2; MarkForDeletion moves S2 to
        // ".todel" but leaves its header file in place.
        WriteFile(files.Hdr("S2"), "From: x\r\n");
        AccountState state(files);
        state.Load();
        c.change(state);
        state.Save();
        EXPECT_EQ(ReadFile(files.Uidl()), c.uidl);
        EXPECT_EQ(ReadFile(files.Del()), c.del);
        EXPECT_EQ(ReadFile(files.Gry()), c.gry);
        EXPECT_EQ(ReadFile(files.Todel()), c.todel);
        // An empty expected ".todel" means the file must be gone, not present with zero bytes.
        EXPECT_EQ(fs::exists(files.Todel()), !c.todel.empty());
        EXPECT_EQ(fs::exists(files.Hdr("S2")), std::string(c.name) != "expire");
    }
}

// FindStopped returns the index in stopped of the line whose id matches. An exact match wins.
// Otherwise exactly one line that differs only in case is accepted. An id that matches two lines
// when case is ignored gives -1, and of two exact duplicates the first is returned.
TEST_F(AccountStateFiles, OneLookupOfAStoppedLine) {
    AccountState state(files);
    // "ABC" equals both "AbC" and "abc" ignoring case but neither exactly, so it is ambiguous;
    // "dup" appears twice and resolves to index 4.
    state.stopped = {"AbC=1\t2", "abc=1\t2", "XyZ=1\t2", "q=1\t2", "dup=1\t1", "dup=2\t2"};
    const struct {
        const char* id;
        int line;
    } cases[] = {
        {"abc", 1}, {"AbC", 0}, {"xyz", 2},  // exact first, else one line differing in case
        {"ABC", -1},                         // two lines could be meant
        {"nope", -1}, {"Q", 3}, {"dup", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(state.FindStopped(c.id), c.line);
    }
}

// A directory symlink stands where ".gry" should be, so the path exists but cannot be read as a
// file. This is checked without relying on permission bits.
TEST_F(AccountStateFiles, AFileThatCannotBeReadIsNeverTakenForEmpty) {
    // There, but not readable as a file (mode bits do not stop root).
    fs::remove(files.Gry());
    fs::create_directories(env.root() / "elsewhere");
    fs::create_directory_symlink(env.root() / "elsewhere", files.Gry());
    AccountState state(files);
    // Loading every part throws rather than treating the unreadable ".gry" as an empty grey list.
    EXPECT_THROW(state.Load(), std::runtime_error);
    // Loading only the parts given by the mask leaves ".gry" untouched, so the same state loads
    // without error.
    EXPECT_NO_THROW(state.Load(AccountState::kUidl | AccountState::kDel));
    EXPECT_TRUE(state.Existed(AccountState::kDel));
    fs::remove(files.Del());
    // A missing ".del" is not an error: Existed reports false and the stopped list is cleared, not
    // left holding the lines from the earlier Load.
    state.Load(AccountState::kDel);
    EXPECT_FALSE(state.Existed(AccountState::kDel));
    EXPECT_TRUE(state.stopped.empty());
}

// ScanDelFiles returns one entry per "<key>.del" file, sorted by key. A bare ".del" with no key
// and a name ending ".delx" are skipped. Each entry carries the file's size and a nonzero write
// time.
TEST_F(AccountStateFiles, OneScanOfTheDelFiles) {
    WriteFile(data / "b.host.bob.del", "");
    WriteFile(data / "a.host.al.del", "x=1\t2\r\n");
    WriteFile(data / ".del", "x\r\n");           // no account
    WriteFile(data / "a.host.al.delx", "x\r\n");  // not a ".del" file
    std::vector<std::string> keys;
    uintmax_t total = 0;
    for (const DelFileEntry& e : ScanDelFiles(data)) {
        keys.push_back(e.key);
        total += e.size;
        EXPECT_NE(e.written, 0) << e.key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"a.host.al", "b.host.bob", "pop.example.com.alice"}));
    // "x=1\t2\r\n" is 7 bytes; the empty file of bob adds 0, and the copied fixture adds its own
    // size.
    EXPECT_EQ(total, 7 + FixtureBytes(".del").size());
    // A directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(ScanDelFiles(data / "missing").empty());
}

}  // namespace
}  // namespace obx
