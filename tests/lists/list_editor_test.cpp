#include "lists/list_editor.h"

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

TEST(ListEditor, FindAndFindNext) {
    const std::vector<ListEntry> rows{Addr("a@x.test"), Addr("mail@y.test"), Host("Mail.test"),
                                      Addr("b@mail.test")};
    EXPECT_EQ(FindNextText(rows, "mail", std::nullopt), 1u);
    EXPECT_EQ(FindNextText(rows, "mail", 1u), 3u);  // letter case counts: row 2 is skipped
    EXPECT_EQ(FindNextText(rows, "mail", 3u), std::nullopt);
    EXPECT_EQ(FindNextText(rows, "zzz", std::nullopt), std::nullopt);
    EXPECT_EQ(FindNextText({}, "a", std::nullopt), std::nullopt);
}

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
    BlockDomains(rows, {"zz.test", "yy.test"}, today);
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"keep@zz.test.org", "yy.test", "zz.test"}));
    EXPECT_EQ(rows.back().kind, EntryKind::Domain);
    EXPECT_EQ(rows.back().stamp, EncodeDate(2024, 3, 20));
    EXPECT_EQ(rows[1].stamp, 45000);  // the existing domain row stays as it was
}

class ListFilesTest : public ::testing::Test {
protected:
    fs::path Obx() const { return env.root() / "OBX"; }
    test::TempEnv env;
    ListStore lists;
};

TEST_F(ListFilesTest, BlackRowsSortedAndWrittenAsWholeDays) {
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
    EXPECT_EQ(RowDateText(rows[0]), "17.03.2023");
    EXPECT_EQ(RowDateText(rows[1]), "");

    SaveBlackRows(Obx(), rows, lists);
    // Fractions go, an unreadable date goes, a line without a TAB stays without one, the
    // unknown kind is written as an address.
    const Lines expected{"ADDR: a@x.test\t45002", "ADDR: perm@x.test", "ADDR: Z@x.test\t45001",
                         "HOST: b.test\t45000"};
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.black, expected);
    SetCurrentLocale(Locale{});
}

TEST_F(ListFilesTest, WhiteRowsInFileOrderAndTheProxysCopyFollows) {
    WriteFile(Obx() / "whitelist.dat", "HOST: z.test\r\nXXXX: odd@x.test\r\nADDR: \r\n");
    const auto rows = LoadWhiteRows(Obx());
    EXPECT_EQ(Values(rows), (std::vector<std::string>{"z.test", "odd@x.test", ""}));
    EXPECT_EQ(rows[1].kind, EntryKind::Address);
    lists.white = {"stale"};
    SaveWhiteRows(Obx(), rows, lists);
    const Lines expected{"HOST: z.test", "ADDR: odd@x.test", "ADDR: "};
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.white, expected);
}

}  // namespace
}  // namespace obx
