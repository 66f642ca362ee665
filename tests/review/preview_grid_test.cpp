/*
 * Tests the preview grid of fetched headers and what applying its marks does. Batches built by
 * Message and Batch are appended to a PreviewGrid, whose rows each carry three marks: Del, Spam
 * and Good. Clicks on a mark, on a column title or on a menu action change the marks under rules
 * that the click table checks case by case. After every case it also checks that Spam appears only
 * with Del and Good only alone. ApplyPreview then turns the rows into list entries, claim files
 * and per-slot deletions, checked on disk. PreviewBody and LoadPreviewText are checked on raw
 * reply lines, including a charset conversion.
 */
#include "review/preview_grid.h"

#include <set>

#include <gtest/gtest.h>

#include "analysis/claims.h"
#include "lists/list_files.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Builds a message whose id is "id" plus its number and whose header has From, To and Subject
// lines. The sender sits inside angle brackets, so tests can see the bare address picked out of
// it. The size is the raw text of a size field: "900" unless given.
PreviewMessage Message(int number, const std::string& from, const std::string& size = "900") {
    return PreviewMessage{
        number,
        "id" + std::to_string(number),
        size,
        {"From: Name <" + from + ">", "To: me@home.test", "Subject: s" + std::to_string(number)}};
}

// Wraps the messages in a batch for the given slot and the account "me". The slot later keys the
// deletion map that ApplyPreview returns.
PreviewBatch Batch(uint64_t slot, std::vector<PreviewMessage> messages) {
    return PreviewBatch{slot, "me", std::move(messages)};
}

// Marks of every row as "DSG" letters, "-" for a clear mark: "D--", "DS-", "--G".
std::vector<std::string> Marks(const PreviewGrid& grid) {
    std::vector<std::string> out;
    for (const auto& r : grid.Rows())
        out.push_back(std::string(r.del ? "D" : "-") + (r.spam ? "S" : "-") + (r.good ? "G" : "-"));
    return out;
}

// Reaches the wanted starting marks using only the public click actions, then checks them, so each
// case starts from a state that clicks can actually produce.
void SetMarks(PreviewGrid& grid, const std::vector<std::string>& marks) {
    // Through the clicks a person would make on an unmarked grid: "Good" first (it marks
    // the sender's other rows too; "Del" twice clears those), then the others.
    grid.UncheckAll();
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i] == "--G" && !grid.Rows()[i].good)
            grid.ClickMark(i, kColGood);
    }
    for (size_t i = 0; i < marks.size(); ++i) {
        // Here a row turned good by its sender's click must end up otherwise. The first Del click
        // sets Del and clears Good, as the "Del on a good row" case shows, and the second clears
        // Del, leaving the row blank for the marks below.
        if (marks[i] != "--G" && grid.Rows()[i].good) {
            grid.ClickMark(i, kColDel);
            grid.ClickMark(i, kColDel);
        }
        if (marks[i] == "D--")
            grid.ClickMark(i, kColDel);
        // A Spam click on a blank row sets both Spam and Del, so "DS-" needs only this one click.
        if (marks[i] == "DS-")
            grid.ClickMark(i, kColSpam);
    }
    ASSERT_EQ(Marks(grid), marks);
}

TEST(PreviewGrid, RowsOfABatchWithTheirCells) {
    PreviewGrid grid;
    // 2048 is exactly 2Kb, so no tenths and no separator appear whichever separator character is
    // passed.
    grid.Append(Batch(7, {Message(3, "A@x.test", "2048"), Message(5, "b@y.test", "12k")}), ',');
    ASSERT_EQ(grid.Size(), 2u);
    const PreviewRow& r = grid.Rows()[0];
    EXPECT_EQ(r.from, "Name <A@x.test>");
    EXPECT_EQ(r.fromAddress, "a@x.test");
    EXPECT_EQ(r.toAddress, "me@home.test");
    EXPECT_EQ(r.subject, "s3");
    EXPECT_EQ(r.size, "2Kb");
    EXPECT_EQ(r.account, "me");
    EXPECT_EQ(r.slot, 7u);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(Marks(grid), (std::vector<std::string>{"---", "---"}));
    EXPECT_EQ(grid.Rows()[1].size, "12k");
}

TEST(PreviewGrid, ClickAndMenuRulesKeepTheMarksConsistent) {
    // Rows 0 and 2 come from the same sender.
    const struct {
        // Each case reads as starting marks, one action, then expected marks. For example, "Good
        // marks every row of the sender" turns rows 0 and 2 to "--G" while row 1, from another
        // sender, keeps "D--".
        const char* name;
        std::vector<std::string> before;
        std::function<void(PreviewGrid&)> act;
        std::vector<std::string> after;
    } cases[] = {
        {"Del on",
         {"---", "---", "---"},
         [](PreviewGrid& g) { g.ClickMark(0, kColDel); },
         {"D--", "---", "---"}},
        {"Del off clears Spam",
         {"DS-", "---", "---"},
         [](PreviewGrid& g) { g.ClickMark(0, kColDel); },
         {"---", "---", "---"}},
        {"Del on a good row",
         {"--G", "---", "--G"},
         [](PreviewGrid& g) { g.ClickMark(0, kColDel); },
         {"D--", "---", "--G"}},
        {"Spam sets Del",
         {"---", "---", "---"},
         [](PreviewGrid& g) { g.ClickMark(1, kColSpam); },
         {"---", "DS-", "---"}},
        {"Spam again clears both",
         {"---", "DS-", "---"},
         [](PreviewGrid& g) { g.ClickMark(1, kColSpam); },
         {"---", "---", "---"}},
        {"Spam on a good row",
         {"--G", "---", "--G"},
         [](PreviewGrid& g) { g.ClickMark(2, kColSpam); },
         {"--G", "---", "DS-"}},
        {"Good marks every row of the sender",
         {"DS-", "D--", "D--"},
         [](PreviewGrid& g) { g.ClickMark(0, kColGood); },
         {"--G", "D--", "--G"}},
        {"Good off for the sender",
         {"--G", "DS-", "--G"},
         [](PreviewGrid& g) { g.ClickMark(2, kColGood); },
         {"---", "DS-", "---"}},
        {"Del title: unmarked rows only",
         {"---", "---", "--G"},
         [](PreviewGrid& g) { g.ClickTitle(kColDel); },
         {"D--", "D--", "--G"}},
        {"Spam title",
         {"---", "D--", "--G"},
         [](PreviewGrid& g) { g.ClickTitle(kColSpam); },
         {"DS-", "D--", "--G"}},
        {"Good title",
         {"---", "DS-", "---"},
         [](PreviewGrid& g) { g.ClickTitle(kColGood); },
         {"--G", "DS-", "--G"}},
        {"All As Good",
         {"DS-", "D--", "---"},
         [](PreviewGrid& g) { g.AllAsGood(); },
         {"--G", "--G", "--G"}},
        {"All As Spam",
         {"--G", "D--", "---"},
         [](PreviewGrid& g) { g.AllAsSpam(); },
         {"DS-", "DS-", "DS-"}},
        {"All To Delete",
         {"--G", "DS-", "---"},
         [](PreviewGrid& g) { g.AllToDelete(); },
         {"D--", "D--", "D--"}},
        {"Uncheck All",
         {"--G", "DS-", "D--"},
         [](PreviewGrid& g) { g.UncheckAll(); },
         {"---", "---", "---"}},
        {"Unchecked As Spam",
         {"---", "D--", "---"},
         [](PreviewGrid& g) { g.UncheckedAsSpam(); },
         {"DS-", "D--", "DS-"}},
        {"Unchecked To Delete",
         {"---", "DS-", "---"},
         [](PreviewGrid& g) { g.UncheckedToDelete(); },
         {"D--", "DS-", "D--"}},
        {"Unchecked As Good",
         {"---", "DS-", "D--"},
         [](PreviewGrid& g) { g.UncheckedAsGood(); },
         {"--G", "DS-", "D--"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh grid per case, so no case sees the marks left by the one before.
        PreviewGrid grid;
        grid.Append(Batch(1, {Message(1, "same@x.test"), Message(2, "other@y.test"),
                              Message(3, "same@x.test")}),
                    '.');
        SetMarks(grid, c.before);
        c.act(grid);
        EXPECT_EQ(Marks(grid), c.after);
        for (const auto& r : grid.Rows()) {
            // Spam only together with Del, and Good only on a row with neither; every case's
            // result must meet both rules.
            EXPECT_TRUE(!r.spam || r.del);
            EXPECT_TRUE(!r.good || (!r.del && !r.spam));
        }
    }
}

// Gives each test an OBX folder for the list files and a separate claims folder under a temporary
// root, an empty ListStore, and one fixed moment.
class PreviewApplyTest : public ::testing::Test {
protected:
    fs::path Obx() const { return env.root() / "OBX"; }
    fs::path Claims() const { return env.root() / "claims"; }
    void SetUp() override {
        fs::create_directories(Obx());
        fs::create_directories(Claims());
    }
    test::TempEnv env;
    ListStore lists;
    // A fixed moment makes the stamps predictable. FormatGeneral of it names the claim files and
    // stamps new black-list entries, so the expectations are built from it.
    OleDate now = EncodeDateTime(2024, 3, 20, 15, 30, 0);
};

TEST_F(PreviewApplyTest, ListEntriesClaimsAndDeletionsPerSession) {
    WriteFile(Obx() / "blacklist.dat", "ADDR: known@bad.test\t45000\r\n");
    WriteFile(Obx() / "whitelist.dat", "HOST: friends.test\r\nADDR: pal2@ok.test\r\n");
    LoadListFiles(Obx(), lists, now);
    PreviewGrid grid;
    grid.Append(Batch(4, {Message(1, "known@bad.test"), Message(2, "new@bad.test"),
                          Message(3, "pal@ok.test")}),
                '.');
    grid.Append(Batch(9, {Message(1, "not an address"), Message(6, "new@bad.test"),
                          Message(8, "pal2@ok.test")}),
                '.');
    // Spam on rows 0, 1 and 3 yields the three claims. Row 3's sender is not an address, so it
    // gets a claim but no list entry. Row 4 is only Del, so it is deleted but neither listed nor
    // claimed, even though its sender is also row 1's.
    grid.ClickMark(0, kColSpam);
    grid.ClickMark(1, kColSpam);
    grid.ClickMark(2, kColGood);
    grid.ClickMark(3, kColSpam);
    grid.ClickMark(4, kColDel);
    grid.ClickMark(5, kColGood);  // already on the white list

    const PreviewApply done = ApplyPreview(grid.Rows(), lists, Obx(), Claims(), now, '.');
    const std::string stamp = FormatGeneral(now, '.');
    // One entry per new valid sender; a sender already present gets a claim, no entry.
    EXPECT_EQ(done.blackAdded, Lines{"ADDR: new@bad.test\t" + stamp});
    EXPECT_EQ(done.whiteAdded, Lines{"ADDR: pal@ok.test"});
    EXPECT_EQ(done.claims.size(), 3u);
    // Deletions are keyed by slot and list message numbers, with good rows left out. Slot 4 loses
    // 1 and 2 but not 3. Slot 9 loses 1 (Spam) and 6 (Del only).
    EXPECT_EQ(done.deletions, (std::map<uint64_t, std::vector<int>>{{4, {1, 2}}, {9, {1, 6}}}));

    // New entries follow the loaded lines in order, and each file on disk holds the same lines
    // joined with CRLF.
    const Lines black{"ADDR: known@bad.test\t45000", "ADDR: new@bad.test\t" + stamp};
    const Lines white{"HOST: friends.test", "ADDR: pal2@ok.test", "ADDR: pal@ok.test"};
    EXPECT_EQ(lists.Copy(ListFile::Black), black);
    EXPECT_EQ(lists.Copy(ListFile::White), white);
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(black));
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"), JoinLinesCrLf(white));

    // Each claim is the message's unfolded header, named by the moment.
    std::set<std::string> names;
    for (const auto& claim : done.claims) {
        names.insert(claim.filename().string());
        EXPECT_EQ(claim.parent_path(), Claims());
    }
    // Three claims made in the same moment are named by the stamp, then the stamp with "-1", then
    // with "-2".
    EXPECT_EQ(names, (std::set<std::string>{stamp + ".eml", stamp + "-1.eml", stamp + "-2.eml"}));
    // claims[0] comes from row 0: its header lines, each ending in CRLF.
    EXPECT_EQ(ReadFile(done.claims[0]),
              "From: Name <known@bad.test>\r\nTo: me@home.test\r\nSubject: s1\r\n");
}

// A file already holding the bare stamp name keeps its content, and the next two claims take the
// "-1" and "-2" names after it.
TEST_F(PreviewApplyTest, ClaimsNeverOverwriteAFileInTheFolder) {
    const std::string stamp = FormatGeneral(now, ',');
    WriteFile(Claims() / (stamp + ".eml"), "someone else's");
    const auto a = WriteNewClaim(Claims(), "Subject: a\r\n", now, ',', ClaimStamp::AsNumber);
    const auto b = WriteNewClaim(Claims(), "Subject: b\r\n", now, ',', ClaimStamp::AsNumber);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->filename(), stamp + "-1.eml");
    EXPECT_EQ(b->filename(), stamp + "-2.eml");
    EXPECT_EQ(ReadFile(Claims() / (stamp + ".eml")), "someone else's");
    EXPECT_EQ(ReadFile(*b), "Subject: b\r\n");
    // Nothing but the claims is left in the folder.
    size_t files = 0;
    // Three files: the one written beforehand plus the two claims.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Claims())) ++files;
    EXPECT_EQ(files, 3u);
    // A claims folder that does not exist yields no path.
    EXPECT_FALSE(WriteNewClaim(env.root() / "missing", "x\r\n", now, '.', ClaimStamp::AsNumber));
}

// An empty claims path writes no claims, while the spam row still adds its black-list entry.
TEST_F(PreviewApplyTest, NoClaimsFolderNoClaims) {
    PreviewGrid grid;
    grid.Append(Batch(1, {Message(1, "a@bad.test")}), '.');
    grid.AllAsSpam();
    const PreviewApply done = ApplyPreview(grid.Rows(), lists, Obx(), {}, now, '.');
    EXPECT_TRUE(done.claims.empty());
    EXPECT_EQ(done.blackAdded.size(), 1u);
}

// The body is the lines after the first empty line, with a doubled leading dot undone and the
// closing "." kept. With no empty line only the closing "." comes back, and an "-ERR" reply or no
// reply gives an empty body.
TEST(PreviewBody, TheBodyLinesOfTheTopReply) {
    const struct {
        const char* name;
        std::optional<Lines> reply;
        std::string body;
    } cases[] = {
        {"body", Lines{"+OK", "From: a", "Subject: b", "", "line 1", "..dot", "."},
         "line 1\r\n.dot\r\n.\r\n"},
        {"empty line in the body", Lines{"+OK", "A: b", "", "x", "", "y", "."},
         "x\r\n\r\ny\r\n.\r\n"},
        {"no empty line", Lines{"+OK", "From: a", "."}, ".\r\n"},
        {"error reply", Lines{"-ERR no such message"}, ""},
        {"no reply", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewBody(c.reply), c.body);
    }
}

// A koi8-r charset, in either letter case, makes both subject and body come out as the
// windows-1251 bytes, converted once and not twice.
TEST(PreviewBody, Koi8BodyAndSubjectConvertedOnce) {
    const std::string koi8 = "\xF0\xD2\xC9\xD7\xC5\xD4", cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    for (const char* charset : {"koi8-r", "KOI8-R"}) {
        SCOPED_TRACE(charset);
        const Lines header{"From: a@b.test", "To: c@d.test", "Subject: " + koi8,
                           std::string("Content-Type: text/plain; charset=") + charset};
        const PreviewText t = LoadPreviewText(header, Lines{"+OK", "", koi8, "."});
        EXPECT_EQ(t.subject, cp1251);
        EXPECT_EQ(t.body, cp1251 + "\r\n.\r\n");
        EXPECT_EQ(t.from, "a@b.test");
        EXPECT_EQ(t.to, "c@d.test");
    }
    // With no charset given, the body bytes come back as they were.
    const PreviewText plain = LoadPreviewText({"Subject: x"}, Lines{"+OK", "", koi8, "."});
    EXPECT_EQ(plain.body, koi8 + "\r\n.\r\n");
}

}  // namespace
}  // namespace obx
