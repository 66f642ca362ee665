/*
 * Tests for the per-account state files: how AccountFiles builds file names from host, login and
 * port, which unique ids may be stored, how DeleteMess expires stopped messages and sends DELE for
 * queued ids, how RemoveUIDL hides stopped and grey messages, and what SaveMailboxState writes.
 * AccountLock and TakeOverPortlessFiles are tested too: one lock per file key, and moving portless
 * files to a ported key once. Each test gets a fresh temporary data folder, a fixed clock and a
 * recording upstream that keeps every command sent.
 */
#include "check/state_files.h"

#include "check/account_state.h"
#include "check/record_verdicts.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "check_fakes.h"
#include "platform/ole_date.h"
#include "support/comma_locale.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Members initialise in declaration order, so data is built from env and files from data. The
// constructor creates OBX/DATA before any test body writes into it.
struct StateFiles : ::testing::Test {
    test::TempEnv env;
    fs::path data = env.root() / "OBX" / "DATA";
    AccountFiles files{data, "pop.example.com", "alice"};
    // An OLE date counts days, so now - 8 is eight days before noon and now + 0.25 is 18:00 the
    // same day.
    OleDate now = EncodeDateTime(2024, 3, 20, 12, 0, 0);
    // Keeps each command in sent; with refuseDele set, DeleteMess throws std::runtime_error.
    test::RecordingUpstream up;
    StateFiles() { fs::create_directories(data); }
};

TEST(UidlToFile, ReplacesTheElevenCharactersOnly) {
    EXPECT_EQ(UidlToFile("a\"*/:<=>?@\\|b"), "a-----------b");
    // The length argument keeps all six bytes; dot, a control byte, a high byte and a space all
    // pass unchanged.
    EXPECT_EQ(UidlToFile(std::string("x.\x01\xE9 y", 6)), std::string("x.\x01\xE9 y", 6));
}

// Names are host.login.extension. The .uidl and .todel names keep the '@' of the login, but the
// .hdr name passes login and id through the replacement, so '@' and '=' become '-'.
TEST_F(StateFiles, AccountFileNames) {
    const AccountFiles at(data, "mail.example.com", "bob@example.com");
    EXPECT_EQ(at.Uidl(), data / "mail.example.com.bob@example.com.uidl");
    EXPECT_EQ(at.Todel(), data / "mail.example.com.bob@example.com.todel");
    EXPECT_EQ(at.Hdr("ab=c"), data / "mail.example.com.bob-example.com.ab-c.hdr");
}

// Ports 110 and 995 both give the portless key; any other port is appended to the host as _port,
// in .hdr names as well.
TEST_F(StateFiles, APortOutsideTheDefaultsIsPartOfTheKey) {
    const struct {
        int port;
        const char* uidl;
        const char* hdr;
    } cases[] = {
        {110, "mail.example.com.bob.uidl", "mail.example.com.bob.ab-c.hdr"},
        {995, "mail.example.com.bob.uidl", "mail.example.com.bob.ab-c.hdr"},
        {1110, "mail.example.com_1110.bob.uidl", "mail.example.com_1110.bob.ab-c.hdr"},
        {11995, "mail.example.com_11995.bob.uidl", "mail.example.com_11995.bob.ab-c.hdr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const AccountFiles f(data, "mail.example.com", "bob", c.port);
        EXPECT_EQ(f.Uidl(), data / c.uidl);
        EXPECT_EQ(f.Hdr("ab:c"), data / c.hdr);
    }
    // Another port, other files, another lock.
    auto held = AccountLock::TryLock(AccountFiles(data, "h", "bob", 110));
    ASSERT_TRUE(held);
    // 995 maps to the same key as 110, so its lock is refused. The lock from the next line is a
    // temporary and is released at the end of its statement.
    EXPECT_FALSE(AccountLock::TryLock(AccountFiles(data, "h", "bob", 995)));
    EXPECT_TRUE(AccountLock::TryLock(AccountFiles(data, "h", "bob", 2110)));
}

// A usable id is non-empty and has no '=', tab, CR, LF, space, DEL or NUL; high bytes and
// punctuation such as / + - . _ are allowed.
TEST(UniqueIds, UsableOnlyWhatTheFilesCanHold) {
    const struct {
        std::string id;
        bool usable;
    } cases[] = {
        {"abc", true},       {"AbC-1.x_y+z/", true}, {"\xE9t\xE9", true}, {"", false},
        {"a=b", false},      {"a\tb", false},        {"a\rb", false},      {"a\nb", false},
        {"a b", false},      {"a\x7F", false},       {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(IsUsableId(c.id), c.usable);
    }
}

TEST(UniqueIds, ReleaseFindsTheLineWithoutConfusingTwoIds) {
    // Indexes 0 to 3 are the results expected below.
    const Lines del{"AbC=1\t2", "abc=1\t2", "XyZ=1\t2", "q=1\t2"};
    const struct {
        const char* id;
        int line;
    } cases[] = {
        {"abc", 1}, {"AbC", 0}, {"xyz", 2},  // one line differs in letter case only
        {"ABC", -1},                         // two lines could be meant
        {"nope", -1}, {"Q", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FindStoppedLine(del, c.id), c.line);
    }
}

// Dots, slashes, backslashes and an embedded NUL in host, login or header id must still give a
// file directly in data with no NUL in its name.
TEST_F(StateFiles, NoLoginLeavesTheDataFolder) {
    const struct {
        const char* host;
        std::string login;
    } cases[] = {
        {"..", "/../../escape"},
        {"h", "..\\..\\x"},
        {"..", ".."},
        {"h", std::string("a\0/../b", 7)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.login);
        const AccountFiles f(data, c.host, c.login);
        for (const fs::path& p : {f.Uidl(), f.Del(), f.Gry(), f.Todel(), f.Hdr("../x/y")}) {
            EXPECT_EQ(p.parent_path(), data) << p;
            EXPECT_EQ(p.filename().string().find('\0'), std::string::npos);
        }
        // Writing shows the cleaned name is also a path that can really be created.
        WriteLinesAtomic(f.Uidl(), {"id"});
        EXPECT_TRUE(fs::exists(f.Uidl()));
    }
}

TEST_F(StateFiles, DelLineParts) {
    // The id runs up to the last '=' and may hold '=' itself; the lock time runs to the tab, and
    // the size follows it.
    const DelLine d = SplitDelLine("a=b=45000,5\t1234");
    EXPECT_EQ(d.id, "a=b");
    EXPECT_EQ(d.lockTime, "45000,5");
    EXPECT_EQ(d.size, "1234");
}

// With deleteAfter 3, the limit is seven days. OLD is eight days old and expires. NEW is two days
// old and stays. BAD has an unreadable stamp and is kept as it is.
TEST_F(StateFiles, ExpiredStoppedMessageIsDeletedInTheSameLogin) {
    const std::string old = FormatGeneral(now - 8, ',');
    const std::string fresh = FormatGeneral(now - 2, ',');
    WriteFile(files.Del(), "OLD=" + old + "\t300\r\nNEW=" + fresh + "\t400\r\nBAD=later\t5\r\n");
    WriteFile(files.Hdr("OLD"), "From: x\r\n");
    WriteFile(files.Hdr("NEW"), "From: y\r\n");
    Mailbox box = Mailbox::FromListings({"1 100", "2 300", "3 400", "4 5"},
                                        {"1 A", "2 OLD", "3 NEW", "4 BAD"});
    AccountState state(files);
    DeleteMess(box, state, up, 3, now);

    EXPECT_EQ(ReadFile(files.Del()), "NEW=" + fresh + "\t400\r\nBAD=later\t5\r\n");
    EXPECT_FALSE(fs::exists(files.Hdr("OLD")));
    EXPECT_TRUE(fs::exists(files.Hdr("NEW")));
    // DELE uses the message number of OLD in the listing (2), not its line in .del.
    EXPECT_EQ(up.sent, std::vector<std::string>{"DELE 2"});
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 A", "3 NEW", "4 BAD"}));
    EXPECT_EQ(test::ClientSizes(box), (Lines{"1 100", "3 400", "4 5"}));
    // 505 = 100 + 400 + 5, the sizes of the three messages still listed.
    EXPECT_EQ(box.Octets(), 505);
    // Expiring a stopped message sends DELE straight away and leaves no .todel behind.
    EXPECT_FALSE(fs::exists(files.Todel()));
}

TEST_F(StateFiles, KeepingPeriods) {
    const struct {
        int deleteAfter;
        double age;
        bool expires;
    } cases[] = {{0, 4000, false}, {1, 1.01, true}, {1, 0.99, false}, {2, 2.01, true},
                 {3, 6.9, false},  {3, 7.1, true},  {4, 30.9, false}, {4, 31.1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.deleteAfter << " " << c.age);
        WriteFile(files.Del(), "X=" + FormatGeneral(now - c.age, '.') + "\t1\r\n");
        Mailbox box = Mailbox::FromListings({"1 1"}, {"1 X"});
        AccountState state(files);
        // Cleared on each pass so every case counts only its own DELE.
        up.sent.clear();
        DeleteMess(box, state, up, c.deleteAfter, now);
        EXPECT_EQ(up.sent.size(), c.expires ? 1u : 0u);
        EXPECT_EQ(ReadFile(files.Del()).empty(), c.expires);
    }
}

// Under a process locale with a decimal comma (Qt sets the C library's from the
// environment), stamps with a fraction still read, whichever separator wrote them.
TEST_F(StateFiles, FractionalStampsReadUnderACommaProcessLocale) {
    // Sets a process locale with a decimal comma for this scope; without one, the test cannot show
    // anything.
    test::CommaNumericScope comma;
    if (!comma.active()) {
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    }
    const OleDate at = now + 0.25;
    // P and C are 8.5 days old, past the seven-day limit for deleteAfter 3, and differ only in the
    // separator. K is 6.5 days old and stays.
    WriteFile(files.Del(), "P=" + FormatGeneral(at - 8.5, '.') + "\t1\r\n" +
                               "C=" + FormatGeneral(at - 8.5, ',') + "\t2\r\n" +
                               "K=" + FormatGeneral(at - 6.5, ',') + "\t3\r\n");
    // GP and GC ended half a day ago, one per separator; GK ends half a day from now.
    WriteFile(files.Gry(), "GP=x " + FormatGeneral(at - 0.5, '.') + "\r\nGC=x " +
                               FormatGeneral(at - 0.5, ',') + "\r\nGK=x " +
                               FormatGeneral(at + 0.5, ',') + "\r\n");
    Mailbox box = Mailbox::FromListings({"1 1", "2 2", "3 3", "4 4", "5 5", "6 6"},
                                        {"1 P", "2 C", "3 K", "4 GP", "5 GC", "6 GK"});
    AccountState state(files);
    DeleteMess(box, state, up, 3, at);
    EXPECT_EQ(up.sent, (std::vector<std::string>{"DELE 1", "DELE 2"}));
    EXPECT_EQ(ReadFile(files.Del()), "K=" + FormatGeneral(at - 6.5, ',') + "\t3\r\n");

    // Grey entries whose end time has passed leave state.grey and show again. K (still stopped)
    // and GK (still grey) are hidden.
    RemoveUIDL(box, state, at);
    EXPECT_EQ(state.grey, Lines{"GK=x " + FormatGeneral(at + 0.5, ',')});
    EXPECT_EQ(test::ClientUidl(box), (Lines{"4 GP", "5 GC"}));
}

// GONE is not listed, so nothing is sent for it. B matches messages 2 and 4 exactly, and "b"
// matches neither.
TEST_F(StateFiles, TodelSendsDeleForIdsStillThereAndGoes) {
    WriteFile(files.Todel(), "GONE\r\nB\r\nb\r\n");
    Mailbox box = Mailbox::FromListings({"1 10", "2 20", "3 30", "4 40"},
                                        {"1 A", "2 B", "3 C", "4 B"});
    AccountState state(files);
    DeleteMess(box, state, up, 0, now);
    // Letter case counts here, and the last of equal ids is taken.
    EXPECT_EQ(up.sent, std::vector<std::string>{"DELE 4"});
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 A", "2 B", "3 C"}));
    // 60 = 10 + 20 + 30 once message 4 is gone.
    EXPECT_EQ(box.Octets(), 60);
    EXPECT_FALSE(fs::exists(files.Todel()));
    EXPECT_FALSE(fs::exists(files.Del()));  // a missing ".del" is not created
}

TEST_F(StateFiles, RefusedDeleKeepsTodel) {
    WriteFile(files.Todel(), "A\r\n");
    Mailbox box = Mailbox::FromListings({"1 10"}, {"1 A"});
    AccountState state(files);
    up.refuseDele = true;
    // After the throw the queued id is still in .todel, unchanged.
    EXPECT_THROW(DeleteMess(box, state, up, 0, now), std::runtime_error);
    EXPECT_EQ(ReadFile(files.Todel()), "A\r\n");
}

// A is in .uidl, so it stays listed as Checked. STOP is stopped and hidden. G1 is grey until
// tomorrow and hidden. G2 ended yesterday and shows. G3 has an unreadable end time, so it stays
// grey and hidden. N is new and shows.
TEST_F(StateFiles, RemoveUidlHidesStoppedAndGreyAndAgesGrey) {
    WriteFile(files.Uidl(), "A\r\n");
    WriteFile(files.Del(), "STOP=45000\t20\r\n");
    WriteFile(files.Gry(), "G1=x " + FormatGeneral(now + 1, '.') + "\r\nG2=x " + FormatGeneral(now - 1, '.') +
                               "\r\nG3=x soon\r\n");
    Mailbox box = Mailbox::FromListings({"1 10", "2 20", "3 30", "4 40", "5 50", "6 60"},
                                        {"1 A", "2 STOP", "3 G1", "4 G2", "5 G3", "6 N"});
    AccountState state(files);
    RemoveUIDL(box, state, now);
    EXPECT_EQ(state.checked, Lines{"A"});
    EXPECT_EQ(state.stopped, Lines{"STOP=45000\t20"});
    // The past end time is gone, an unreadable one is kept.
    EXPECT_EQ(state.grey.size(), 2u);
    EXPECT_EQ(state.grey[1], "G3=x soon");
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 A", "4 G2", "6 N"}));
    EXPECT_EQ(test::ClientSizes(box), (Lines{"1 10", "4 40", "6 60"}));
    // 110 = 10 + 40 + 60, the visible messages only.
    EXPECT_EQ(box.Octets(), 110);
    EXPECT_EQ(box.Client(1)->state, MessageState::Checked);
    // Records keeps hidden messages too, in listing order, each with its state; index 1 is STOP
    // and index 2 is G1.
    EXPECT_EQ(box.Records()[1].state, MessageState::Stopped);
    EXPECT_EQ(box.Records()[2].state, MessageState::Grey);
}

// Unlike FindStoppedLine, hiding needs an exact match, so abc, grey and ABC stay listed.
TEST_F(StateFiles, RemoveUidlComparesIdsExactly) {
    WriteFile(files.Del(), "AbC=45000\t20\r\n");
    WriteFile(files.Gry(), "Grey=x " + FormatGeneral(now + 1, '.') + "\r\n");
    Mailbox box = Mailbox::FromListings({"1 10", "2 20", "3 30", "4 40", "5 50"},
                                        {"1 abc", "2 AbC", "3 grey", "4 Grey", "5 ABC"});
    AccountState state(files);
    RemoveUIDL(box, state, now);
    EXPECT_EQ(test::ClientUidl(box), (Lines{"1 abc", "3 grey", "5 ABC"}));
    EXPECT_EQ(test::ClientSizes(box), (Lines{"1 10", "3 30", "5 50"}));
    // 90 = 10 + 30 + 50.
    EXPECT_EQ(box.Octets(), 90);
}

// Ids that IsUsableId rejects (x=y, c\rr, t\tab) are left out; the others keep their listing
// order.
TEST_F(StateFiles, SaveLeavesUnusableIdsOut) {
    const Mailbox box = Mailbox::FromListings({"1 1", "2 1", "3 1", "4 1", "5 1"},
                                              {"1 A", "2 x=y", "3 c\rr", "4 t\tab", "5 B"});
    AccountState state(files);
    SaveMailboxState(box, state);
    EXPECT_EQ(ReadFile(files.Uidl()), "A\r\nB\r\n");
}

// Gaps in message numbers do not matter. .del and .gry are written even with no entries.
TEST_F(StateFiles, SaveWritesThreeFilesEvenEmpty) {
    const Mailbox box = Mailbox::FromListings({"1 1", "7 1"}, {"1 A", "7 B"});
    AccountState state(files);
    SaveMailboxState(box, state);
    EXPECT_EQ(ReadFile(files.Uidl()), "A\r\nB\r\n");
    EXPECT_TRUE(fs::exists(files.Del()));
    EXPECT_EQ(ReadFile(files.Gry()), "");
}

TEST_F(StateFiles, OneLockPerAccount) {
    auto held = AccountLock::TryLock(files);
    ASSERT_TRUE(held);
    // The same files through another spelling of nothing else: same lock.
    EXPECT_FALSE(AccountLock::TryLock(AccountFiles(data, "pop.example.com", "alice")));
    EXPECT_TRUE(AccountLock::TryLock(AccountFiles(data, "pop.example.com", "bob")));
    std::atomic<bool> entered{false};
    // The blocking constructor waits until held is released.
    std::thread other([&] {
        AccountLock wait(files);
        entered = true;
    });
    // 20 ms only shows that the thread had not entered by then; entering is checked after reset
    // and join.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(entered.load());
    held.reset();
    other.join();
    EXPECT_TRUE(entered.load());
}

// Files written under the key without the port, before the port became part of it.
struct PortKeys : StateFiles {
    AccountFiles old{data, "pop.example.com", "alice"};
    AccountFiles ported{data, "pop.example.com", "alice", 1110};

    void WriteOld(fs::file_time_type when) {
        WriteFile(old.Uidl(), "A\r\n");
        WriteFile(old.Del(), "S=45000\t10\r\n");
        WriteFile(old.Gry(), "");
        WriteFile(old.Todel(), "T\r\n");
        WriteFile(old.Hdr("S"), "From: s\r\n");
        for (const fs::path& p : {old.Uidl(), old.Del(), old.Gry(), old.Todel()})
            fs::last_write_time(p, when);
    }
    fs::file_time_type Stamp() { return fs::last_write_time(data / kPortKeyStamp); }
};

// With no stamp yet, files written an hour earlier count as older than the change and move, the
// header file included; the old ones are removed.
TEST_F(PortKeys, AnAccountOnAnotherPortTakesOverItsOldFilesOnce) {
    WriteOld(fs::file_time_type::clock::now() - std::chrono::hours(1));
    ASSERT_TRUE(TakeOverPortlessFiles(ported));
    EXPECT_EQ(ReadFile(ported.Uidl()), "A\r\n");
    EXPECT_EQ(ReadFile(ported.Del()), "S=45000\t10\r\n");
    EXPECT_EQ(ReadFile(ported.Todel()), "T\r\n");
    EXPECT_TRUE(fs::exists(ported.Gry()));
    EXPECT_EQ(ReadFile(ported.Hdr("S")), "From: s\r\n");
    for (const fs::path& p : {old.Uidl(), old.Del(), old.Gry(), old.Todel(), old.Hdr("S")})
        EXPECT_FALSE(fs::exists(p)) << p;
    // Once: files under the old key again, but the account has its own now.
    WriteOld(fs::file_time_type::clock::now() - std::chrono::hours(1));
    // ported now has files of its own, so newer files under the old key stay where they are.
    EXPECT_FALSE(TakeOverPortlessFiles(ported));
    EXPECT_TRUE(fs::exists(old.Uidl()));
}

TEST_F(PortKeys, FilesTheDefaultPortWroteSinceTheChangeStayItsOwn) {
    // Returns false, but writes the stamp that Stamp() reads below.
    EXPECT_FALSE(TakeOverPortlessFiles(old));  // a login on the default port dates the change
    // Later, or within the same tick of the coarse file clock.
    for (const auto since : {std::chrono::seconds(1), std::chrono::seconds(0)}) {
        // A file time equal to the stamp counts as written since the change, so the same file
        // clock tick does not move files.
        WriteOld(Stamp() + since);
        EXPECT_FALSE(TakeOverPortlessFiles(ported)) << since.count();
        EXPECT_EQ(ReadFile(old.Uidl()), "A\r\n");
        EXPECT_FALSE(fs::exists(ported.Uidl()));
        EXPECT_TRUE(fs::exists(old.Hdr("S")));
    }
}

TEST_F(PortKeys, NothingToTakeOver) {
    EXPECT_FALSE(TakeOverPortlessFiles(ported));
    // The stamp is written even when there is nothing to move.
    EXPECT_TRUE(fs::exists(data / kPortKeyStamp));
    WriteFile(ported.Uidl(), "B\r\n");
    // The old files are older than the stamp, but ported already has its own .uidl, which is left
    // unchanged.
    WriteOld(Stamp() - std::chrono::hours(1));
    EXPECT_FALSE(TakeOverPortlessFiles(ported));  // it has files of its own
    EXPECT_EQ(ReadFile(ported.Uidl()), "B\r\n");
}

}  // namespace
}  // namespace obx
