/*
 * Drives the preview window through its Qt widgets against real preview-board slots, each held by
 * a fake session waiting at login, and checks what the window shows and what it carries out. Each
 * Waiting opens a slot and runs the board's Wait on a background thread with its FakeSession. A
 * test then hands the window a batch of messages for that slot through AppendBox. The window's
 * timer shows it while batches are pending. Marks set by cell clicks, column titles and the popup
 * menu decide what Apply does, and the tests expect closing or Apply to release the waiting
 * sessions. The fixture points the window's environment at temporary OBX and claims folders and
 * records any change to the claims timer.
 */
#include "review/ui/preview_window.h"

#include <future>
#include <mutex>
#include <thread>

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "lists/list_files.h"
#include "platform/qt/text_boundary.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;

// A session waiting at login: answers "top" from its messages and records deletions.
class FakeSession final : public PreviewSession {
public:
    // Answers a top request with an error reply for number 99. Any other number gets a status
    // line, one header, a blank line, a body naming the number, a dot-stuffed line and the closing
    // dot. The second argument is ignored.
    Lines Top(int number, int) override {
        if (number == 99)
            return {"-ERR no such message"};
        return {"+OK", "Subject: x", "", "body of " + std::to_string(number), "..", "."};
    }
    // Delete and Deleted may run on different threads, so both lock the same mutex. Every delete
    // reports success.
    bool Delete(int number) override {
        std::lock_guard lock(mutex);
        deleted.push_back(number);
        return true;
    }
    void Noop() override {}
    // Read by the board's wait; setting gone from the test makes that wait end with ClientGone.
    bool ClientGone() override { return gone.load(); }
    // Returns a copy taken under the lock, so the caller's vector cannot change while it is read.
    std::vector<int> Deleted() {
        std::lock_guard lock(mutex);
        return deleted;
    }

    std::mutex mutex;
    std::vector<int> deleted;
    std::atomic<bool> gone{false};
};

// The members are declared so that end is destroyed first. Its future from std::async blocks until
// Wait returns, and session and slot are still alive for that running wait.
struct Waiting {
    explicit Waiting(PreviewBoard& board) : slot(board.Open()) {
        end = std::async(std::launch::async,
                         [&board, this] { return board.Wait(slot, session, 10s, 5ms); });
    }
    // A test that leaves the session waiting: its client goes.
    ~Waiting() { session.gone = true; }
    FakeSession session;
    uint64_t slot;
    std::future<PreviewBoard::WaitEnd> end;
};

// The id is "id" plus the number and the size text is "2048", which the size column shows as
// "2Kb". The header lines are From, To and Subject, in that order.
PreviewMessage Message(int number, const std::string& from, const std::string& subject) {
    return PreviewMessage{
        number,
        "id" + std::to_string(number),
        "2048",
        {"From: Someone <" + from + ">", "To: me@home.test", "Subject: " + subject}};
}

class PreviewWindowTest : public ::testing::Test {
protected:
    // Both folders are made up front so Apply has somewhere to write list files and claim .eml
    // files. The env callbacks capture this, so env is only usable while the fixture lives.
    void SetUp() override {
        fs::create_directories(Obx());
        fs::create_directories(Claims());
        env.board = &board;
        env.lists = &lists;
        env.obxFolder = [this] { return Obx(); };
        env.claimsFolder = [this] { return Claims(); };
        env.shortenClaimsTimer = [this](int ms) { shortened = ms; };
    }
    // Runs after the test body, and with it every Waiting, has finished.
    void TearDown() override { board.Close(); }

    fs::path Obx() const { return temp.root() / "OBX"; }
    fs::path Claims() const { return temp.root() / "claims"; }

    PreviewBatch Batch(const Waiting& w, std::vector<PreviewMessage> messages) {
        return PreviewBatch{w.slot, "me", std::move(messages)};
    }
    // Clicks the centre of the cell's visual rectangle on the grid's viewport, so the click goes
    // through the same mouse handling as a user's.
    void Click(PreviewWindow& w, int row, int column) {
        const QRect r = w.GridView()->visualRect(w.GridView()->model()->index(row, column));
        QTest::mouseClick(w.GridView()->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Gives three letters per row plus a space: D, S and G when del, spam and good are set, dashes
    // otherwise. For example, "--- DS- " means row 0 is unmarked and row 1 is marked for deletion
    // and as spam.
    std::string Marks(PreviewWindow& w) {
        std::string s;
        for (const auto& r : w.Grid().Rows())
            s += std::string(r.del ? "D" : "-") + (r.spam ? "S" : "-") + (r.good ? "G" : "-") + " ";
        return s;
    }
    // Actions are found by object name, which differs from the shown text, as with UncheckAll
    // against "Uncheck All".
    QAction* MenuItem(PreviewWindow& w, const char* name) {
        return w.PopupMenu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    test::TempEnv temp;
    PreviewBoard board;
    ListStore lists;
    PreviewEnv env;
    // Last value passed to shortenClaimsTimer; it stays 0 unless the window calls it.
    int shortened = 0;
};

TEST_F(PreviewWindowTest, TheTimerShowsTheWindowWhileSessionsWait) {
    PreviewWindow w(env);
    QString title;
    QObject::connect(&w, &PreviewWindow::appTitle, [&](const QString& t) { title = t; });
    // With no session waiting, a timer tick keeps the window hidden.
    w.Timer1Timer();
    EXPECT_TRUE(w.isHidden());  // nobody waits

    Waiting a(board);
    w.AppendBox(Batch(a, {Message(1, "a@x.test", "one"), Message(2, "b@y.test", "two")}));
    // Allows up to three timer periods for the timer to show the window.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3 * PreviewWindow::kTimerMs));
    EXPECT_EQ(title, "OBX Preview");
    EXPECT_EQ(w.windowTitle(), "Preview Headers");
    ASSERT_EQ(w.GridView()->model()->rowCount(), 2);
    const QStringList titles{"Del", "Spam", "Good", "From", "Subject", "Size", "Account"};
    for (int c = 0; c < titles.size(); ++c)
        EXPECT_EQ(w.GridView()->model()->headerData(c, Qt::Horizontal), titles[c]);
    // 2048 bytes are shown in kilobytes: 2048 / 1024 = 2, giving "2Kb".
    EXPECT_EQ(w.GridView()->model()->index(0, 5).data().toString(), "2Kb");
    EXPECT_EQ(w.GridView()->model()->index(1, 3).data().toString(), "Someone <b@y.test>");

    // Closing without "Apply": every session goes on, nothing is deleted.
    w.close();
    EXPECT_EQ(title, "OBX");
    EXPECT_EQ(a.end.get(), PreviewBoard::WaitEnd::Released);
    EXPECT_TRUE(a.session.Deleted().empty());
    // After close no session waits, so the timer leaves the window hidden.
    w.Timer1Timer();
    EXPECT_TRUE(w.isHidden());

    // The rows of sessions that went on are dropped when the next session comes.
    Waiting b(board);
    w.AppendBox(Batch(b, {Message(7, "c@z.test", "three")}));
    // Only message 7 of session b remains; both rows of session a are gone.
    ASSERT_EQ(w.Grid().Size(), 1u);
    EXPECT_EQ(w.Grid().Rows()[0].number, 7);
}

TEST_F(PreviewWindowTest, ClicksTitlesAndTheMenuMarkRowsAndColourThem) {
    PreviewWindow w(env);
    Waiting a(board);
    w.AppendBox(Batch(a, {Message(1, "same@x.test", "one"), Message(2, "other@y.test", "two"),
                          Message(3, "same@x.test", "three")}));
    w.show();
    // A click in the Spam cell sets both del and spam on that row and moves the current cell to
    // From.
    Click(w, 1, kColSpam);
    EXPECT_EQ(Marks(w), "--- DS- --- ");
    EXPECT_EQ(w.GridView()->currentIndex().column(), kColFrom);
    const QAbstractItemModel* m = w.GridView()->model();
    // The marked row's Subject text is red on grey, while an unmarked row stays black.
    EXPECT_EQ(m->index(1, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    EXPECT_EQ(m->index(1, 4).data(Qt::BackgroundRole).value<QColor>(), QColor(0xDD, 0xDD, 0xDD));
    EXPECT_EQ(m->index(0, 4).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
    // Marking row 0 good also marks row 2, which has the same sender; a good row gets a light blue
    // background.
    Click(w, 0, kColGood);
    EXPECT_EQ(Marks(w), "--G DS- --G ");
    EXPECT_EQ(m->index(2, 4).data(Qt::BackgroundRole).value<QColor>(), QColor(0xA6, 0xCA, 0xF0));
    // The row clicked shows in the labels.
    EXPECT_EQ(w.FromLabel()->text(), "Someone <same@x.test>");
    EXPECT_EQ(w.ToLabel()->text(), "me@home.test");
    EXPECT_EQ(w.SubjectLabel()->text(), "one");
    EXPECT_TRUE(w.PlantHeader()->toPlainText().contains("Subject: one"));
    EXPECT_GT(w.HeaderTable()->topLevelItemCount(), 0);

    // A click on a column title marks only unmarked rows, so with every row already marked nothing
    // changes.
    QTest::mouseClick(w.GridView()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(w.GridView()->horizontalHeader()->sectionPosition(kColDel) + 5, 5));
    EXPECT_EQ(Marks(w), "--G DS- --G ");  // no unmarked row
    MenuItem(w, "UncheckAll")->trigger();
    EXPECT_EQ(Marks(w), "--- --- --- ");
    MenuItem(w, "AllToDelete")->trigger();
    EXPECT_EQ(Marks(w), "D-- D-- D-- ");
    // Clicking Del on row 2 clears its mark, leaving it the only unmarked row. The Spam title then
    // marks just that row, which again takes del along with spam.
    Click(w, 2, kColDel);
    QTest::mouseClick(w.GridView()->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(w.GridView()->horizontalHeader()->sectionPosition(kColSpam) + 5, 5));
    EXPECT_EQ(Marks(w), "D-- D-- DS- ");

    // Separators show as "-" so the whole menu order, groups included, is compared as one list.
    QStringList items;
    for (QAction* a : w.PopupMenu()->actions())
        items << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(items, (QStringList{"Preview", "-", "All As Good", "All As Spam", "All To Delete",
                                  "Uncheck All", "-", "Unchecked As Good", "Unchecked As Spam",
                                  "Unchecked To Delete", "-", "Apply"}));
    test::PauseForShot();
}

TEST_F(PreviewWindowTest, PreviewAsksTheWaitingSessionForTheBody) {
    PreviewWindow w(env);
    // A non-modal viewer lets the test go on while the viewer is open.
    w.SetViewerModal(false);
    Waiting a(board);
    // Message 99 makes FakeSession::Top answer with an error.
    w.AppendBox(Batch(a, {Message(4, "a@x.test", "four"), Message(99, "b@x.test", "gone")}));
    w.show();
    w.GridView()->setCurrentIndex(w.GridView()->model()->index(0, 3));
    w.findChild<QPushButton*>("PreviewButton")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Viewer()->BodyArrived(); }, 5000));
    EXPECT_EQ(w.Viewer()->windowTitle(), "Preview");
    EXPECT_EQ(w.Viewer()->From()->text(), "Someone <a@x.test>");
    EXPECT_EQ(w.Viewer()->Subject()->text(), "four");
    EXPECT_EQ(w.Viewer()->Text()->toPlainText(), "body of 4\n.\n.\n");
    test::PauseForShot();

    // An error reply ends the read: no body.
    w.GridView()->setCurrentIndex(w.GridView()->model()->index(1, 3));
    MenuItem(w, "Preview")->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Viewer()->BodyArrived(); }, 5000));
    EXPECT_EQ(w.Viewer()->Text()->toPlainText(), "");

    // A session whose client has left: its rows are inert, nothing is asked of it.
    a.session.gone = true;
    // Once the session reports its client gone, the board's wait ends with ClientGone and that
    // session's rows turn grey.
    ASSERT_EQ(a.end.get(), PreviewBoard::WaitEnd::ClientGone);
    EXPECT_EQ(w.GridView()->model()->index(0, 4).data(Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::gray));
    w.GridView()->setCurrentIndex(w.GridView()->model()->index(0, 3));
    MenuItem(w, "Preview")->trigger();
    // There is no wait here: with the client gone, the viewer has its empty body at once, without
    // asking the session.
    EXPECT_TRUE(w.Viewer()->BodyArrived());
    EXPECT_EQ(w.Viewer()->Text()->toPlainText(), "");
}

TEST_F(PreviewWindowTest, ApplyCarriesTheMarksOutAndReleasesEverySession) {
    PreviewWindow w(env);
    Waiting a(board), b(board);
    w.AppendBox(Batch(a, {Message(1, "spam@bad.test", "buy"), Message(2, "pal@ok.test", "hi")}));
    w.AppendBox(Batch(b, {Message(5, "x@y.test", "del"), Message(6, "keep@y.test", "keep")}));
    w.Timer1Timer();
    ASSERT_TRUE(w.isVisible());
    // Row 0 (message 1 of a) is marked as spam, row 1 (message 2 of a) as good and row 2 (message
    // 5 of b) for deletion; row 3 stays unmarked and is kept.
    Click(w, 0, kColSpam);
    Click(w, 1, kColGood);
    Click(w, 2, kColDel);
    w.findChild<QPushButton*>("ApplyButton")->click();

    EXPECT_EQ(a.end.get(), PreviewBoard::WaitEnd::Released);
    EXPECT_EQ(b.end.get(), PreviewBoard::WaitEnd::Released);
    // Only the spam row and the delete row reach Delete, each on its own session.
    EXPECT_EQ(a.session.Deleted(), std::vector<int>{1});
    EXPECT_EQ(b.session.Deleted(), std::vector<int>{5});
    // The good sender goes to the white list as an exact ADDR line. The spam sender's black list
    // line carries more after a tab.
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"), "ADDR: pal@ok.test\r\n");
    EXPECT_TRUE(ReadFile(Obx() / "blacklist.dat").starts_with("ADDR: spam@bad.test\t"));
    EXPECT_EQ(lists.Copy(ListFile::White), Lines{"ADDR: pal@ok.test"});
    // Exactly one claim file is expected, for the spam message, and it holds that message's
    // header.
    size_t claims = 0;
    for (const auto& e : fs::directory_iterator(Claims())) {
        ++claims;
        EXPECT_EQ(e.path().extension(), ".eml");
        EXPECT_TRUE(ReadFile(e.path()).find("Subject: buy") != std::string::npos);
    }
    EXPECT_EQ(claims, 1u);
    // Apply asks for the claims timer to be set to 2000 ms.
    EXPECT_EQ(shortened, 2000);
    // Afterwards the window is hidden and empty, Apply is usable again and no batch is left on the
    // board.
    EXPECT_TRUE(w.isHidden());
    EXPECT_EQ(w.GridView()->model()->rowCount(), 0);
    EXPECT_TRUE(w.findChild<QPushButton*>("ApplyButton")->isEnabled());
    EXPECT_FALSE(board.Pending());
}

// A sender's and a subject's text is shown as written, and however long it is the
// windows stay within the screen with "Apply" in reach.
TEST_F(PreviewWindowTest, StrangersTextShowsAsWrittenWithinTheScreen) {
    // Each stranger text goes into the From, To and Subject of one message. A fresh window and
    // Waiting for each text keep the cases apart.
    for (const auto& stranger : test::StrangerTexts()) {
        SCOPED_TRACE(stranger.name);
        PreviewWindow w(env);
        w.SetViewerModal(false);
        Waiting a(board);
        w.AppendBox(Batch(a, {PreviewMessage{1, "id1", "2048",
                                             {"From: " + stranger.text, "To: " + stranger.text,
                                              "Subject: " + stranger.text}}}));
        ASSERT_EQ(w.Grid().Size(), 1u);
        const PreviewRow& row = w.Grid().Rows()[0];
        w.Timer1Timer();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.GridView()->setCurrentIndex(w.GridView()->model()->index(0, kColFrom));
        test::ExpectPlain(*w.FromLabel(), ToQString(row.from));
        test::ExpectPlain(*w.ToLabel(), ToQString(row.toAddress));
        test::ExpectPlain(*w.SubjectLabel(), ToQString(row.subject));
        // The subject label elides exactly when the text is 3000 bytes or longer.
        EXPECT_EQ(w.SubjectLabel()->Elided(), stranger.text.size() >= 3000);
        QTest::qWait(20);  // the layout settles
        test::ExpectWithinScreen(w);
        test::ExpectReachable(*w.findChild<QPushButton*>("ApplyButton"));
        test::PauseForShot();

        w.findChild<QPushButton*>("PreviewButton")->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.Viewer()->BodyArrived(); }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.Viewer()));
        // The viewer shows the whole From and To fields, as the header gives them.
        const PreviewText head = LoadPreviewText(row.header, std::nullopt);
        EXPECT_EQ(head.to, stranger.text);
        test::ExpectPlain(*w.Viewer()->From(), ToQString(head.from));
        test::ExpectPlain(*w.Viewer()->To(), ToQString(head.to));
        test::ExpectPlain(*w.Viewer()->Subject(), ToQString(head.subject));
        QTest::qWait(20);
        test::ExpectWithinScreen(*w.Viewer());
        test::ExpectReachable(*w.Viewer()->findChild<QPushButton*>("Close"));
        test::PauseForShot();
        w.Viewer()->close();
        w.close();
    }
}

}  // namespace
}  // namespace obx
