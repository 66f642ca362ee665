/*
 * Tests the list editor's logic: the checks behind the add and edit dialogs, text search,
 * proposing and folding domains with many blocked addresses, and loading and saving the black and
 * white list files. The Addr and Host helpers build rows whose hasTab is set exactly when a stamp
 * is given, as for a black-list line with a stamp. The file tests write list files under a
 * temporary OBX folder and call the load and save functions. They compare both the file bytes and
 * the proxy's copy in ListStore, which saving must set to the same lines.
 */
#include "lists/list_editor.h"

#include <functional>

#include <gtest/gtest.h>

#include "platform/locale.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

ListEntry Addr(std::string value, std::optional<OleDate> stamp = std::nullopt) {
    return ListEntry{EntryKind::Address, std::move(value), stamp, stamp.has_value()};
}
ListEntry Host(std::string value, std::optional<OleDate> stamp = std::nullopt) {
    return ListEntry{EntryKind::Domain, std::move(value), stamp, stamp.has_value()};
}

std::vector<std::string> Values(const std::vector<ListEntry>& rows) {
    std::vector<std::string> v;
    for (const auto& r : rows) v.push_back(r.value);
    return v;
}

// A value is a duplicate when present under either kind, and both flags may be set at once. Ok is
// true only when neither flag is set.
TEST(ListEditor, AddAndEditDialogRules) {
    const std::vector<ListEntry> rows{Addr("a@bc.de"), Host("example.com")};
    const struct {
        EntryKind kind;
        const char* value;
        bool checkDuplicate;
        bool invalid, duplicate;
    } cases[] = {
        {EntryKind::Domain, "example.org", true, false, false},  // tested as user@example.org
        {EntryKind::Domain, "b.cd", true, true, false},          // user@b.cd: 4 characters
        {EntryKind::Domain, "localhost", true, true, false},
        {EntryKind::Address, "x@b.cde", true, false, false},
        {EntryKind::Address, "a+b@bc.de", true, true, false},
        // Present with the other kind is a duplicate; invalid and duplicate both tell.
        {EntryKind::Address, "example.com", true, true, true},
        {EntryKind::Domain, "example.com", true, false, true},
        {EntryKind::Address, "a@bc.de", true, false, true},
        // The edit dialogs never ask about duplicates.
        {EntryKind::Address, "a@bc.de", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const EntryVerdict v = CheckEntry(c.kind, c.value, rows, c.checkDuplicate);
        EXPECT_EQ(v.invalid, c.invalid);
        EXPECT_EQ(v.duplicate, c.duplicate);
        EXPECT_EQ(v.Ok(), !c.invalid && !c.duplicate);
    }
}

// Search is a case-sensitive substring match on row values, starting after the given row or at row
// 0 when none is given. Past the last match it returns nullopt rather than wrapping.
TEST(ListEditor, FindAndFindNext) {
    const std::vector<ListEntry> rows{Addr("a@x.test"), Addr("mail@y.test"), Host("Mail.test"),
                                      Addr("b@mail.test")};
    EXPECT_EQ(FindNextText(rows, "mail", std::nullopt), 1u);
    EXPECT_EQ(FindNextText(rows, "mail", 1u), 3u);  // letter case counts: row 2 is skipped
    EXPECT_EQ(FindNextText(rows, "mail", 3u), std::nullopt);
    EXPECT_EQ(FindNextText(rows, "zzz", std::nullopt), std::nullopt);
    EXPECT_EQ(FindNextText({}, "a", std::nullopt), std::nullopt);
}

// A domain is proposed once six address rows end in @domain with exactly that case. Domain rows
// add nothing, and an address without @ adds to no domain.
TEST(ListEditor, GroupDomainsAtSixAddressesTheLastRunIncluded) {
    const auto many = [](const std::string& domain, int n) {
        std::vector<ListEntry> rows;
        for (int i = 0; i < n; ++i) rows.push_back(Addr("u" + std::to_string(i) + "@" + domain));
        return rows;
    };
    const struct {
        const char* name;
        std::vector<ListEntry> rows;
        std::vector<std::string> proposed;
    } cases[] = {
        {"five", many("five.test", 5), {}},
        {"six", many("six.test", 6), {"six.test"}},
        {"domain rows do not count",
         [&] {
             auto r = many("d.test", 5);
             r.push_back(Host("d.test"));
             return r;
         }(),
         {}},
        {"letter case counts",
         [&] {
             auto r = many("c.test", 5);
             r.push_back(Addr("x@C.test"));
             return r;
         }(),
         {}},
        {"sorted, the last run included",
         [&] {
             // zz.test comes first in the input and aa.test last, yet the proposals come out
             // sorted.
             auto r = many("zz.test", 6);
             auto a = many("aa.test", 7);
             r.insert(r.end(), a.begin(), a.end());
             r.push_back(Addr("nodomain"));
             return r;
         }(),
         {"aa.test", "zz.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProposeDomains(c.rows), c.proposed);
    }
}

TEST(ListEditor, BlockDomainsFoldsTheAddressesIntoOneDomainRow) {
    const OleDate today = EncodeDateTime(2024, 3, 20, 10, 0, 0);
    std::vector<ListEntry> rows{Addr("a@zz.test", 45000), Addr("keep@zz.test.org", 45000),
                                Host("yy.test", 45000), Addr("b@yy.test", 45000),
                                Addr("c@zz.test", 45000)};
    // yy.test already has a domain row, so only zz.test gets a new one. It is appended at the end
    // and stamped with today's date without the 10:00 time.
    BlockDomains(rows, {"zz.test", "yy.test"}, today);
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"keep@zz.test.org", "yy.test", "zz.test"}));
    EXPECT_EQ(rows.back().kind, EntryKind::Domain);
    EXPECT_EQ(rows.back().stamp, EncodeDate(2024, 3, 20));
    EXPECT_EQ(rows[1].stamp, 45000);  // the existing domain row stays as it was
}

// Each test gets its own temporary root with the list files in its OBX folder. lists is the
// proxy's in-memory copy that saving replaces.
class ListFilesTest : public ::testing::Test {
protected:
    fs::path Obx() const { return env.root() / "OBX"; }
    test::TempEnv env;
    ListStore lists;
};

TEST_F(ListFilesTest, BlackRowsSortedAndWrittenAsWholeDays) {
    // The comma locale makes the date text day-first and lets the stamp 45000,75 be read. It is
    // reset at the end so later tests see the default locale.
    SetCurrentLocale(Locale{',', "dd.MM.yyyy", "HH:mm:ss"});
    WriteFile(Obx() / "blacklist.dat",
              "HOST: b.test\t45000,75\r\n"
              "addr: Z@x.test\t45001\r\n"
              "ADDR: a@x.test\t45002.5\r\n"
              "ADDR: perm@x.test\r\n"
              "ADDR: bad@x.test\tsoon\r\n");
    const auto rows = LoadBlackRows(Obx());
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"a@x.test", "bad@x.test", "perm@x.test",
                                                      "Z@x.test", "b.test"}));
    // 45002.5 shows as its date only, 17.03.2023 in the dd.MM.yyyy format. A stamp that did not
    // parse shows nothing.
    EXPECT_EQ(RowDateText(rows[0]), "17.03.2023");
    EXPECT_EQ(RowDateText(rows[1]), "");

    // Passing the same rows as loaded and as edited means no edits, so the file is rewritten in
    // that sorted order with CRLF line ends.
    SaveBlackRows(Obx(), rows, rows, lists);
    // Fractions go, a line without a TAB stays without one, the unknown kind is written as
    // an address, and a stamp that is not a number stays as the proxy keeps it.
    const Lines expected{"ADDR: a@x.test\t45002", "ADDR: bad@x.test\tsoon", "ADDR: perm@x.test",
                         "ADDR: Z@x.test\t45001", "HOST: b.test\t45000"};
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.Copy(ListFile::Black), expected);
    SetCurrentLocale(Locale{});
}

// SaveBlackRows takes the rows as loaded and as edited and applies their difference to the file as
// it reads at save time. So lines written meanwhile, and restamps of rows the user did not touch,
// are kept.
TEST_F(ListFilesTest, BlackOkAppliesTheUsersEditsToTheListAsItIsThen) {
    using Rows = std::vector<ListEntry>;
    const auto erase = [](Rows& rows, const std::string& value) {
        std::erase_if(rows, [&](const ListEntry& r) { return r.value == value; });
    };
    const std::string initial =
        "ADDR: a@x.test\t45000\r\n"
        "ADDR: b@x.test\t45000\r\n"
        "ADDR: odd@x.test\tsoon\r\n"
        "HOST: c.test\t45000\r\n";
    const struct {
        const char* name;
        std::function<void(Rows&)> edit;
        std::string meanwhile;  // the file when OK is pressed ("" = as loaded)
        Lines expected;
    } cases[] = {
        {"a claim's entry added meanwhile stays",
         [](Rows&) {},
         initial + "ADDR: claim@x.test\t45010.25\r\n",
         {"ADDR: a@x.test\t45000", "ADDR: b@x.test\t45000", "ADDR: claim@x.test\t45010",
          "ADDR: odd@x.test\tsoon", "HOST: c.test\t45000"}},
        {"deleted, added and changed rows land among a session's changes",
         [&](Rows& rows) {
             // The file meanwhile has b restamped to 45021, yet the deletion still removes it.
             erase(rows, "b@x.test");
             rows.push_back(Addr("new@x.test", 45030));
             // c.test becomes d.test and takes c.test's place in the result, while the new row
             // goes after all existing lines.
             for (auto& r : rows)
                 if (r.value == "c.test") {
                     r.value = "d.test";
                     r.stamp = 45030;
                 }
         },
         // The check restamped b and a, and dropped nothing.
         "ADDR: a@x.test\t45020\r\nADDR: b@x.test\t45021\r\nADDR: odd@x.test\tsoon\r\n"
         "HOST: c.test\t45000\r\nADDR: late@x.test\t45022\r\n",
         {"ADDR: a@x.test\t45020", "ADDR: late@x.test\t45022", "ADDR: odd@x.test\tsoon",
          "HOST: d.test\t45030", "ADDR: new@x.test\t45030"}},
        {"a changed row keeps its place",
         [&](Rows& rows) {
             rows[1].value = "bb@x.test";
             rows[1].stamp = 45030;
         },
         "",
         {"ADDR: a@x.test\t45000", "ADDR: bb@x.test\t45030", "ADDR: odd@x.test\tsoon",
          "HOST: c.test\t45000"}},
        {"a row whose stamp is not a number can still be deleted",
         [&](Rows& rows) { erase(rows, "odd@x.test"); },
         "",
         {"ADDR: a@x.test\t45000", "ADDR: b@x.test\t45000", "HOST: c.test\t45000"}},
        {"an entry the check dropped meanwhile is not brought back",
         [](Rows&) {},
         "ADDR: a@x.test\t45000\r\nADDR: odd@x.test\tsoon\r\n",
         {"ADDR: a@x.test\t45000", "ADDR: odd@x.test\tsoon"}},
        {"a deleted row takes one line of its value, not a copy added meanwhile",
         [&](Rows& rows) { rows.erase(rows.begin()); },
         initial + "ADDR: a@x.test\t45000\r\n",
         {"ADDR: a@x.test\t45000", "ADDR: b@x.test\t45000", "ADDR: odd@x.test\tsoon",
          "HOST: c.test\t45000"}},
    };
    // Each case starts from the same initial file, and the rows are loaded before any meanwhile
    // file replaces it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Obx() / "blacklist.dat", initial);
        const Rows loaded = LoadBlackRows(Obx());
        Rows rows = loaded;
        c.edit(rows);
        if (!c.meanwhile.empty())
            WriteFile(Obx() / "blacklist.dat", c.meanwhile);
        SaveBlackRows(Obx(), loaded, rows, lists);
        EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(c.expected));
        EXPECT_EQ(lists.Copy(ListFile::Black), c.expected);
    }
}

// A symlink to a directory stands where the list file should be. Loading and saving must both
// throw, the symlink must not be replaced by a file, and neither in-memory copy may change.
TEST_F(ListFilesTest, AListFileThatCannotBeReadIsNeitherLoadedNorReplaced) {
    for (const bool white : {true, false}) {
        SCOPED_TRACE(white ? "white" : "black");
        const fs::path file = Obx() / (white ? "whitelist.dat" : "blacklist.dat");
        fs::remove_all(Obx());
        // There, but not readable as a file (mode bits do not stop root).
        fs::create_directories(env.root() / "elsewhere");
        fs::create_directories(Obx());
        fs::create_directory_symlink(env.root() / "elsewhere", file);
        // Both copies are set before each attempt, so any change made by a failing call would
        // show.
        lists.Adopt(ListFile::White, Lines{"ADDR: kept@x.test"});
        lists.Adopt(ListFile::Black, Lines{"ADDR: kept@x.test"});
        const std::vector<ListEntry> rows{Addr("new@x.test", 45000)};
        if (white) {
            EXPECT_THROW(LoadWhiteRows(Obx()), std::runtime_error);
            EXPECT_THROW(SaveWhiteRows(Obx(), rows, lists), std::runtime_error);
        } else {
            EXPECT_THROW(LoadBlackRows(Obx()), std::runtime_error);
            EXPECT_THROW(SaveBlackRows(Obx(), {}, rows, lists), std::runtime_error);
        }
        EXPECT_TRUE(fs::is_symlink(file));
        EXPECT_EQ(lists.Copy(ListFile::White), Lines{"ADDR: kept@x.test"});
        EXPECT_EQ(lists.Copy(ListFile::Black), Lines{"ADDR: kept@x.test"});
    }
}

// White rows keep file order and an empty ADDR value survives. An unknown kind is read and written
// as ADDR, and saving replaces the stale proxy copy entirely.
TEST_F(ListFilesTest, WhiteRowsInFileOrderAndTheProxysCopyFollows) {
    WriteFile(Obx() / "whitelist.dat", "HOST: z.test\r\nXXXX: odd@x.test\r\nADDR: \r\n");
    const auto rows = LoadWhiteRows(Obx());
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"z.test", "odd@x.test", ""}));
    EXPECT_EQ(rows[1].kind, EntryKind::Address);
    lists.Adopt(ListFile::White, Lines{"stale"});
    SaveWhiteRows(Obx(), rows, lists);
    const Lines expected{"HOST: z.test", "ADDR: odd@x.test", "ADDR: "};
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.Copy(ListFile::White), expected);
}

}  // namespace
}  // namespace obx
