/*
 * Drives the main window through hooks built by the fixture and checks what it does outwardly. The
 * tray picture and the stopped-messages item follow the .del files in the data folder. The
 * shield's shape is cut from a picture. Claims come from dropped URLs, dragged message data, shell
 * descriptors or chosen files. The tests also cover the first-run question, shield visibility and
 * placement, and mouse handling. The fixture fixes the clock, puts the claims folder under a
 * temporary root and installs recording dialogs, so claim names and answers are predictable. Tests
 * that start file intake wait for it before reading the claims folder.
 */
#include "core/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>

#include "core/ui/claim_drop.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/ui/dialogs.h"
#include "platform/window_port.h"
#include "support/temp_env.h"

namespace obx {
namespace {
namespace fs = std::filesystem;

// Returns a folder's entry names in sorted order, so tests can compare whole listings; the
// error_code form makes a missing folder give an empty list instead of throwing.
std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Each test gets a fresh temporary root, settings and counters. The hooks that Make hands to the
// window write back into these members, so a test reads what the window did by reading them.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Fixes the clock at 14:30, which is 14.5/24 = 0.6041666667 of a day; every claim name
        // below is built from this one moment, so names are known in advance.
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30));
        SetCurrentLocale(Locale{});
        // Claims are written under the temporary root, so Claims() reads the same folder the
        // window writes to.
        sets.SpamFolder = (env.root() / "claims").string() + "/";
        // With ShowShield and AsShield both on, the shield is visible by default; the visibility
        // test turns them off one at a time.
        sets.ShowShield = true;
        sets.AsShield = true;
        // Marked as configured, so a Timer1Timer tick asks no first-run question unless a test
        // clears this.
        sets.BeConfigured = true;
        fs::create_directories(DataFolder());
        // Message boxes and open dialogs go to the recording dialogs, which answer from queues the
        // tests fill beforehand and keep what was asked.
        SetDialogs(&dialogs);
    }
    // The fixed clock is global, so it is reset for the tests that follow.
    void TearDown() override { Clock::Reset(); }

    fs::path DataFolder() const { return env.root() / "OBX" / "DATA"; }
    static void WaitForIntake(const MainWindow& w) {
        // Waits up to 10 seconds for the intake worker to finish; processing events afterwards
        // lets queued work of the window run before the test checks results.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !w.IntakeRunning(); }, 10000));
        QCoreApplication::processEvents();
    }
    fs::path Claims() const { return env.root() / "claims"; }

    // Settings reads return a copy of sets, changes edit sets in place, and each save bumps saves.
    // The claims-timer hook records each interval asked for. The stopped-messages window is given
    // so its menu item can turn on.
    std::unique_ptr<MainWindow> Make(bool tray = true) {
        MainWindowHooks hooks;
        hooks.settings = {[this] { return sets; },
                          [this](const std::function<void(Settings&)>& change) { change(sets); },
                          [this] { ++saves; }};
        hooks.dataFolder = [this] { return DataFolder(); };
        hooks.shortenClaimsTimer = [this](int ms) { claimsTimer.push_back(ms); };
        MenuWindows windows;
        windows.stoppedMessages = [] {};
        windows.accounts = [this] { ++accountsOpened; };
        windows.eventLog = [this] { ++logsOpened; };
        return std::make_unique<MainWindow>(windows, hooks, tray);
    }

    test::TempEnv env;
    RecordingDialogs dialogs;
    Settings sets;
    int saves = 0;
    int accountsOpened = 0;
    int logsOpened = 0;
    std::vector<int> claimsTimer;
};

// Each case rebuilds the data folder, then one Timer2Timer tick must agree in three places: the
// state image number, the tray icon, and whether Stopedmessages is enabled. Only a .del file
// holding a line gives image 1.
TEST_F(MainWindowTest, TrayPictureAndStoppedMessagesFollowTheDelFiles) {
    auto w = Make();
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        int image;
    } cases[] = {
        {"no files", {}, 0},
        {"empty .del files count as none", {{"a.del", ""}, {"b.del", ""}}, 0},
        {"other files do not count", {{"a.uidl", "x=1\r\n"}, {"a.hdr", "From: x\r\n"}}, 0},
        {"one .del line", {{"a.del", ""}, {"b.del", "id1=38791\r\n"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed and recreated so files from the previous case cannot change this one.
        fs::remove_all(DataFolder());
        fs::create_directories(DataFolder());
        for (const auto& [name, bytes] : c.files) test::WriteFile(DataFolder() / name, bytes);
        w->Timer2Timer();
        EXPECT_EQ(w->StateImage(), c.image);
        // Compared by cache key, so the tray must carry the icon StateIcon gives for that image.
        EXPECT_EQ(w->Tray().icon().cacheKey(), w->StateIcon(c.image).cacheKey());
        EXPECT_EQ(w->Menu().Item("Stopedmessages")->isEnabled(), c.image == 1);
    }
}

// The key is the top-left colour. The 14 by 8 block at x 3..16, y 2..9 stays, with holes at (8,5)
// and (9,5). The lone pixel at (0,11) stays too: only its colour counts, not whether it touches
// the block.
TEST_F(MainWindowTest, ShieldIsCutToThePixelsThatDifferFromTheTopLeftOne) {
    // The top-left colour also inside the picture: those pixels are cut out too.
    const QRgb key = qRgb(255, 0, 255);
    QImage picture(20, 12, QImage::Format_ARGB32);
    picture.fill(key);
    for (int y = 2; y < 10; ++y)
        for (int x = 3; x < 17; ++x) picture.setPixel(x, y, qRgb(20, 80, 160));
    picture.setPixel(8, 5, key);
    picture.setPixel(9, 5, key);
    picture.setPixel(0, 11, qRgb(1, 2, 3));
    const fs::path file = env.root() / "shield.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));

    auto w = Make();
    w->SetFormTransparent(QString::fromStdString(file.string()));
    // The window takes the picture's 20 by 12 size, and each of the 240 pixels must be inside the
    // shape exactly when its colour differs from the key.
    EXPECT_EQ(w->size(), picture.size());
    const QRegion shape = w->Shape();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(shape.contains(QPoint(x, y)), picture.pixel(x, y) != key);
        }
    }
    // The computed shape is also the window's mask.
    EXPECT_EQ(w->mask(), shape);
}

TEST_F(MainWindowTest, AMissingShieldFileFallsBackToTheShippedPicture) {
    auto w = Make();
    w->SetFormTransparent(QStringLiteral("/nonexistent/shield.gif"));
    // The top-left pixel always holds the key colour, so (0,0) lies outside any shape cut this
    // way, including the fallback picture's.
    EXPECT_FALSE(w->Shape().isEmpty());
    EXPECT_FALSE(w->Shape().contains(QPoint(0, 0)));
}

// Both URLs are dropped within one fixed clock moment, so the second claim gets a -1 suffix. The
// single Yes answers the question about deleting the originals. Afterwards neither source remains,
// and the claims timer is asked once for 100 ms.
TEST_F(MainWindowTest, TwoFilesDroppedInOneClockTickBecomeTwoClaims) {
    const fs::path a = env.root() / "in" / "a.eml";
    const fs::path b = env.root() / "in" / "b.eml";
    test::WriteFile(a, "Subject: a\r\n\r\n");
    test::WriteFile(b, "Subject: b\r\n\r\n");
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                  QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    auto w = Make();
    ASSERT_TRUE(MainWindow::CanDrop(drop));
    dialogs.answers.push_back(MsgAnswer::Yes);  // the originals may go
    // The drop returns at once, and copying continues on the worker; hence WaitForIntake before
    // the folder is read.
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Are your want to delete this files?"));
    WaitForIntake(*w);

    // 15 March 2006 14:30 is 38791.6041666667: no "." in a dropped file's claim name.
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"387916041666667-1.eml", "387916041666667.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "387916041666667.eml"), "Subject: a\r\n\r\n");
    EXPECT_EQ(test::ReadFile(Claims() / "387916041666667-1.eml"), "Subject: b\r\n\r\n");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    // One timer request for the whole drop, although it held two files.
    EXPECT_EQ(claimsTimer, std::vector<int>{100});
}

TEST_F(MainWindowTest, MessageDataDraggedOutOfAMailClientBecomesOneClaim) {
    // A claim already holds the name this drop would take, which forces the -1 suffix.
    test::WriteFile(Claims() / "38791.6041666667.eml", "already here");
    QMimeData drop;
    drop.setData(QStringLiteral("message/rfc822"),
                 QByteArray("From: spam@example.net\r\n\r\nbody\r\n"));
    auto w = Make();
    ASSERT_TRUE(MainWindow::CanDrop(drop));
    // The folder is read straight after the drop without waiting, so message data dropped as bytes
    // is written before the call returns.
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    // A dragged message keeps the "."; the claim already there is not overwritten.
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"38791.6041666667-1.eml", "38791.6041666667.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "38791.6041666667-1.eml"),
              "From: spam@example.net\r\n\r\nbody\r\n");
    EXPECT_EQ(test::ReadFile(Claims() / "38791.6041666667.eml"), "already here");
    EXPECT_EQ(claimsTimer, std::vector<int>{100});
}

// The descriptor is a 4-byte item count followed by one zeroed 332-byte entry; the contents stream
// supplies the message. Plain text alone must be refused by CanDrop.
TEST_F(MainWindowTest, TheShellsDescriptorAndContentsBecomeAClaim) {
    QMimeData drop;
    QByteArray descriptor(4 + 332, '\0');
    // The count is stored low byte first, so setting byte 0 to 1 announces one item.
    descriptor[0] = 1;
    drop.setData(QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptor\""),
                 descriptor);
    drop.setData(QStringLiteral("application/x-qt-windows-mime;value=\"FileContents\""),
                 QByteArray("Subject: x\r\n\r\n"));
    auto w = Make();
    ASSERT_TRUE(MainWindow::CanDrop(drop));
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    EXPECT_EQ(FileNames(Claims()), std::vector<std::string>{"38791.6041666667.eml"});

    QMimeData plainText;
    plainText.setText(QStringLiteral("not a message"));
    EXPECT_FALSE(MainWindow::CanDrop(plainText));
}

// Several messages dragged out of a mail client at once: every item the descriptor holds
// becomes a claim, in item order.
TEST_F(MainWindowTest, EveryMessageOfADraggedGroupBecomesAClaim) {
    const QString descriptorFormat =
        QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptor\"");
    const QString contentsFormat =
        QStringLiteral("application/x-qt-windows-mime;value=\"FileContents\"");
    // Each case writes a count that may disagree with its entries and offers some items under
    // indexed formats. Claims must be made only for items that an entry backs and that have
    // contents. The plain stream stands for item 0.
    const struct {
        const char* name;
        uint32_t announced;
        int entries;             // 332-byte descriptors that follow the count
        std::vector<int> items;  // the items offered under ";index=i"
        std::vector<int> claims; // the items that became claims, in order
    } cases[] = {
        {"three messages", 3, 3, {0, 1, 2}, {0, 1, 2}},
        {"the plain stream stands for the first", 2, 2, {1}, {0, 1}},
        {"an item without contents is skipped", 3, 3, {2}, {0, 2}},
        {"a count its entries do not back", 1000000, 2, {0, 1, 2, 3}, {0, 1}},
    };
    const auto body = [](int item) { return "Subject: item " + std::to_string(item) + "\r\n\r\n"; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Claims());
        // For three entries this is 4 + 332 * 3 = 1000 bytes.
        QByteArray descriptor(4 + 332 * c.entries, '\0');
        // The count is little-endian: 1000000 is 0x000F4240, giving bytes 40 42 0F 00.
        for (int b = 0; b < 4; ++b) descriptor[b] = static_cast<char>((c.announced >> (8 * b)) & 0xff);
        QMimeData drop;
        drop.setData(descriptorFormat, descriptor);
        // Qt's own conversion gives one stream: the first item's.
        drop.setData(contentsFormat, QByteArray::fromStdString(body(0)));
        for (int item : c.items)
            drop.setData(contentsFormat + QStringLiteral(";index=%1").arg(item),
                         QByteArray::fromStdString(body(item)));
        auto w = Make();
        ASSERT_TRUE(MainWindow::CanDrop(drop));
        EXPECT_TRUE(w->DMTextTarget1Drop(drop));
        std::vector<std::string> expected;
        for (int item : c.claims) expected.push_back(body(item));
        // One moment for the whole drag: "-1", "-2" ... after the first name.
        std::vector<std::string> got;
        // Claim i is read by name: the first without a suffix, then -1, -2 in order. Items taken
        // out of order show up as swapped bodies.
        for (size_t i = 0; i < c.claims.size(); ++i) {
            const std::string name =
                i == 0 ? "38791.6041666667.eml" : "38791.6041666667-" + std::to_string(i) + ".eml";
            got.push_back(test::ReadFile(Claims() / name));
        }
        EXPECT_EQ(got, expected);
        // The count check catches extra claims that the name loop would never read.
        EXPECT_EQ(FileNames(Claims()).size(), c.claims.size());
    }
}

// Three chosen files. a clashes with an existing claim, so it lands as a-1.eml and the old one is
// left as it was. b is copied straight. c already sits in the claims folder, so it is neither
// copied again nor deleted by the Yes to removing originals. A chosen-file intake asks for 500 ms.
TEST_F(MainWindowTest, GetFromFileCopiesChosenFilesSkipsTheClaimsFolderAndNeverOverwrites) {
    const fs::path a = env.root() / "in" / "a.eml";
    const fs::path b = env.root() / "in" / "b.eml";
    const fs::path inClaims = Claims() / "c.eml";
    test::WriteFile(a, "Subject: new a\r\n");
    test::WriteFile(b, "Subject: new b\r\n");
    test::WriteFile(inClaims, "claim c");
    test::WriteFile(Claims() / "a.eml", "old a");
    auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    dialogs.openAnswers.push_back({q(a), q(b), q(inClaims)});
    dialogs.answers.push_back(MsgAnswer::Yes);
    auto w = Make();
    w->GetfromfileClick();
    // The copying runs on a worker: the window answers meanwhile.
    WaitForIntake(*w);

    ASSERT_EQ(dialogs.openDialogs.size(), 1u);
    EXPECT_EQ(dialogs.openDialogs[0].title, QStringLiteral("Claim from file"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Are your want to delete this files?"));
    EXPECT_EQ(dialogs.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"a-1.eml", "a.eml", "b.eml", "c.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "a.eml"), "old a");
    EXPECT_EQ(test::ReadFile(Claims() / "a-1.eml"), "Subject: new a\r\n");
    EXPECT_EQ(test::ReadFile(inClaims), "claim c");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(claimsTimer, std::vector<int>{500});
}

TEST_F(MainWindowTest, GetFromFileCancelledOrAnsweredNo) {
    const fs::path a = env.root() / "in" / "a.eml";
    test::WriteFile(a, "From: a@spam.test\r\n");
    auto w = Make();
    w->GetfromfileClick();  // cancelled: no question, nothing copied
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(claimsTimer.empty());

    // Answering No keeps the source, but the claim is still made under the file's own name.
    dialogs.openAnswers.push_back({QString::fromStdString(a.string())});
    dialogs.answers.push_back(MsgAnswer::No);
    w->GetfromfileClick();
    WaitForIntake(*w);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(FileNames(Claims()), std::vector<std::string>{"a.eml"});
}

// Hints the window gives, remembered.
struct HintRecorder final : WindowPort {
    // Registers itself as the window port for its lifetime and unregisters on destruction, so each
    // case's window sends hints to that case's instance. The other port calls do nothing or answer
    // Ok.
    HintRecorder() { SetWindowPort(this); }
    ~HintRecorder() override { SetWindowPort(nullptr); }
    void ShowHint(const std::string& text) override { hints.push_back(text); }
    void AddServerError(const std::string&) override {}
    bool AppendBox(const PreviewBatch&) override { return false; }
    void AddLogRow(const LogRow&) override {}
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons) override { return MsgAnswer::Ok; }
    std::vector<std::string> hints;
};

// Each kind of source runs twice, once dropped and once chosen. A rejected source gets exactly one
// hint naming it and keeps its file type. The file a link points at is never altered.
TEST_F(MainWindowTest, OnlyRegularMailFilesBecomeClaimsWhetherDroppedOrChosen) {
    const fs::path in = env.root() / "in";
    const fs::path secret = env.root() / "secret.txt";
    test::WriteFile(secret, "From: me\r\npassword=hunter2\r\ntoken=abc\r\n");
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* hint;  // empty: taken
    } cases[] = {
        {"a mail message", [](const fs::path& p) { test::WriteFile(p, "Received: from x\r\n\r\nhi"); },
         ""},
        {"a link to any file", [&](const fs::path& p) { fs::create_symlink(secret, p); },
         "Not a file, not taken as a claim: x.eml"},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "Not a file, not taken as a claim: x.eml"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inner"); },
         "Not a file, not taken as a claim: x.eml"},
        {"no header field of a mail", [](const fs::path& p) { test::WriteFile(p, "password=1\r\n"); },
         "Not a mail message, not taken as a claim: x.eml"},
        {"the fields only past the header",
         [](const fs::path& p) { test::WriteFile(p, "X-A: 1\r\n\r\nFrom: b@c.test\r\n"); },
         "Not a mail message, not taken as a claim: x.eml"},
        // 2 GiB with no line end, made sparse: only its first MiB is ever read.
        {"2 GiB of no header",
         [](const fs::path& p) {
             test::WriteFile(p, "");
             fs::resize_file(p, 2ull << 30);
         },
         "Not a mail message, not taken as a claim: x.eml"},
    };
    for (const bool dropped : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dropped ? "dropped: " : "chosen: ") + c.name);
            fs::remove_all(in);
            fs::remove_all(Claims());
            fs::create_directories(in);
            const fs::path file = in / "x.eml";
            c.make(file);
            // symlink_status judges a link as a link, not by its target; a rejected source must
            // keep this type.
            const auto before = fs::symlink_status(file).type();
            HintRecorder port;
            claimsTimer.clear();
            dialogs.answers.push_back(MsgAnswer::Yes);  // the originals may go
            auto w = Make();
            if (dropped) {
                QMimeData drop;
                drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
                EXPECT_TRUE(w->DMTextTarget1Drop(drop));
            } else {
                dialogs.openAnswers.push_back({QString::fromStdString(file.string())});
                w->GetfromfileClick();
            }
            WaitForIntake(*w);
            const bool taken = *c.hint == '\0';
            EXPECT_EQ(FileNames(Claims()).size(), taken ? 1u : 0u);
            if (taken) {
                EXPECT_TRUE(port.hints.empty());
                // The taken original is gone after the Yes queued above.
                EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
            } else {
                EXPECT_EQ(port.hints, std::vector<std::string>{c.hint});
                EXPECT_EQ(fs::symlink_status(file).type(), before);  // left where it was
            }
            EXPECT_EQ(test::ReadFile(secret), "From: me\r\npassword=hunter2\r\ntoken=abc\r\n");
            // The timer request depends only on the route, 100 ms for a drop and 500 ms for a
            // chosen file, even when nothing was taken.
            EXPECT_EQ(claimsTimer, std::vector<int>{dropped ? 100 : 500});
        }
    }
}

// Answering No leaves the dropped file untouched, while its copy still becomes a claim named from
// the moment without its decimal point.
TEST_F(MainWindowTest, ADroppedFileIsKeptWhenTheUserKeepsTheOriginals) {
    const fs::path a = env.root() / "in" / "a.eml";
    test::WriteFile(a, "From: x@spam.test\r\n\r\nbody\r\n");
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string()))});
    dialogs.answers.push_back(MsgAnswer::No);
    auto w = Make();
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    WaitForIntake(*w);
    EXPECT_EQ(test::ReadFile(a), "From: x@spam.test\r\n\r\nbody\r\n");
    EXPECT_EQ(FileNames(Claims()), std::vector<std::string>{"387916041666667.eml"});
    EXPECT_EQ(test::ReadFile(Claims() / "387916041666667.eml"), "From: x@spam.test\r\n\r\nbody\r\n");
}

// Yes marks the install configured and saves once. Accounts are counted only after events run, so
// any queued opening has happened. A second tick asks nothing.
TEST_F(MainWindowTest, TheFirstRunQuestionIsAskedOnceAndYesOpensTheAccounts) {
    sets.BeConfigured = false;
    dialogs.answers.push_back(MsgAnswer::Yes);
    auto w = Make();
    w->Timer1Timer();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              QStringLiteral("Do you want to set up e-mail accounts for Ombrix now?"));
    EXPECT_TRUE(sets.BeConfigured);
    EXPECT_EQ(saves, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(accountsOpened, 1);
    w->Timer1Timer();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// An install that answered while "Yes" opened nothing is asked once more; the answer is
// recorded only once given, and only when there is a window to offer.
TEST_F(MainWindowTest, TheFirstRunQuestionComesBackOnceWhereItsYesOpenedNothing) {
    int wizardOpened = 0;
    MainWindowHooks hooks;
    hooks.settings = {[this] { return sets; },
                      [this](const std::function<void(Settings&)>& change) { change(sets); },
                      [this] { ++saves; }};
    hooks.dataFolder = [this] { return DataFolder(); };
    // With every menu window missing, the tick shows no box, leaves BeConfigured false and saves
    // nothing.
    MainWindow without({}, hooks, true);
    sets.BeConfigured = false;
    without.Timer1Timer();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(sets.BeConfigured);
    EXPECT_EQ(saves, 0);

    MenuWindows windows;
    windows.wizard = [&] { ++wizardOpened; };
    windows.accounts = [this] { ++accountsOpened; };
    // With a wizard offered, an install already marked configured is asked anyway. Yes opens the
    // wizard rather than the accounts and saves once, so a second tick stays silent.
    MainWindow w(windows, hooks, true);
    sets.BeConfigured = true;  // answered by an older version, no stamp
    dialogs.answers.push_back(MsgAnswer::Yes);
    w.Timer1Timer();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(wizardOpened, 1);
    EXPECT_EQ(accountsOpened, 0);
    EXPECT_EQ(saves, 1);
    w.Timer1Timer();
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

// Both windows read the same sets on each tick. Without a tray the shield shows even with
// ShowShield off. With a tray it shows only while ShowShield and AsShield are both on.
TEST_F(MainWindowTest, WithoutATrayTheShieldStaysVisibleWhateverTheSettingsSay) {
    sets.ShowShield = false;
    auto withTray = Make(true);
    auto withoutTray = Make(false);
    withTray->Timer2Timer();
    withoutTray->Timer2Timer();
    EXPECT_FALSE(withTray->isVisible());
    EXPECT_TRUE(withoutTray->isVisible());
    sets.ShowShield = true;
    withTray->Timer2Timer();
    EXPECT_TRUE(withTray->isVisible());
    sets.AsShield = false;
    withTray->Timer2Timer();
    EXPECT_FALSE(withTray->isVisible());
}

// Setup moves the window to the saved ShieldX/ShieldY, and StorePosition writes the current
// position back through the settings hook.
TEST_F(MainWindowTest, SetupPlacesTheShieldAndShutdownStoresItsPlace) {
    sets.ShieldX = 100;
    sets.ShieldY = 120;
    auto w = Make();
    w->Setup();
    EXPECT_EQ(w->pos(), QPoint(100, 120));
    w->move(140, 150);
    w->StorePosition();
    EXPECT_EQ(sets.ShieldX, 140);
    EXPECT_EQ(sets.ShieldY, 150);
}

TEST_F(MainWindowTest, DraggedWithTheLeftButtonMenuOnTheRightDoubleClickOpensTheLog) {
    sets.ShieldX = 300;
    sets.ShieldY = 200;
    auto w = Make();
    w->Setup();
    ASSERT_TRUE(w->isVisible());

    QTest::mouseDClick(w.get(), Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(logsOpened, 1);
    EXPECT_EQ(w->pos(), QPoint(300, 200));  // a double click moves nothing

    // Without a window manager to move it, the shield follows the mouse itself.
    QTest::mousePress(w.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseMove(w.get(), QPoint(70, 80));
    QTest::mouseRelease(w.get(), Qt::LeftButton, {}, QPoint(70, 80));
    // The press at (30,30) and release at (70,80) move the shield by (40,50): 300 + 40 and 200 +
    // 50 give (340,250).
    EXPECT_EQ(w->pos(), QPoint(340, 250));

    QTest::mouseClick(w.get(), Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_TRUE(w->Menu().isVisible());
    // The menu is hidden again so the shown popup does not outlive the test.
    w->Menu().hide();
}

// The screens sit side by side: 1024x768 at the origin, 800x600 to its right. An off-screen
// position moves onto the nearest screen so the whole 64x76 shield fits. x 3000 becomes 1824 - 64
// = 1760. y 590 on the second screen becomes 600 - 76 = 524. (-500,5000) lands on the first screen
// at (0, 768 - 76 = 692).
TEST(ClampOntoScreenTest, AShieldOffEveryScreenComesBack) {
    const QList<QRect> screens{QRect(0, 0, 1024, 768), QRect(1024, 0, 800, 600)};
    const QSize size(64, 76);
    const struct {
        const char* name;
        QPoint saved;
        QPoint placed;
    } cases[] = {
        {"inside the first screen", {100, 100}, {100, 100}},
        {"inside the second screen", {1500, 500}, {1500, 500}},
        {"past the right edge of all: onto the nearest", {3000, 100}, {1760, 100}},
        {"above the top", {200, -50}, {200, 0}},
        {"below the second screen's bottom", {1200, 590}, {1200, 524}},
        {"far left and below", {-500, 5000}, {0, 692}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClampOntoScreen(c.saved, size, screens), c.placed);
    }
}

}  // namespace
}  // namespace obx
