#include "core/ui/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QSystemTrayIcon>
#include <QTest>
#include <QUrl>

#include "core/ui/claim_drop.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/ui/dialogs.h"
#include "support/temp_env.h"

namespace obx {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30));
        SetCurrentLocale(Locale{});
        sets.SpamFolder = (env.root() / "claims").string() + "/";
        sets.ShowShield = true;
        sets.AsShield = true;
        sets.BeConfigured = true;
        fs::create_directories(DataFolder());
        SetDialogs(&dialogs);
    }
    void TearDown() override { Clock::Reset(); }

    fs::path DataFolder() const { return env.root() / "OBX" / "DATA"; }
    fs::path Claims() const { return env.root() / "claims"; }

    std::unique_ptr<TMFWindow> Make(bool tray = true) {
        MainWindowHooks hooks;
        hooks.settings = {[this] { return sets; },
                          [this](const std::function<void(TSets&)>& change) { change(sets); },
                          [this] { ++saves; }};
        hooks.dataFolder = [this] { return DataFolder(); };
        hooks.shortenClaimsTimer = [this](int ms) { claimsTimer.push_back(ms); };
        MenuWindows windows;
        windows.stoppedMessages = [] {};
        windows.accounts = [this] { ++accountsOpened; };
        windows.eventLog = [this] { ++logsOpened; };
        return std::make_unique<TMFWindow>(windows, hooks, tray);
    }

    test::TempEnv env;
    RecordingDialogs dialogs;
    TSets sets;
    int saves = 0;
    int accountsOpened = 0;
    int logsOpened = 0;
    std::vector<int> claimsTimer;
};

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
        fs::remove_all(DataFolder());
        fs::create_directories(DataFolder());
        for (const auto& [name, bytes] : c.files) test::WriteFile(DataFolder() / name, bytes);
        w->Timer2Timer();
        EXPECT_EQ(w->StateImage(), c.image);
        EXPECT_EQ(w->Tray().icon().cacheKey(), w->StateIcon(c.image).cacheKey());
        EXPECT_EQ(w->Menu().Item("Stopedmessages")->isEnabled(), c.image == 1);
    }
}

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
    EXPECT_EQ(w->size(), picture.size());
    const QRegion shape = w->Shape();
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(shape.contains(QPoint(x, y)), picture.pixel(x, y) != key);
        }
    }
    EXPECT_EQ(w->mask(), shape);
}

TEST_F(MainWindowTest, AMissingShieldFileFallsBackToTheShippedPicture) {
    auto w = Make();
    w->SetFormTransparent(QStringLiteral("/nonexistent/shield.gif"));
    EXPECT_FALSE(w->Shape().isEmpty());
    EXPECT_FALSE(w->Shape().contains(QPoint(0, 0)));
}

TEST_F(MainWindowTest, TwoFilesDroppedInOneClockTickBecomeTwoClaims) {
    const fs::path a = env.root() / "in" / "a.eml";
    const fs::path b = env.root() / "in" / "b.eml";
    test::WriteFile(a, "Subject: a\r\n\r\n");
    test::WriteFile(b, "Subject: b\r\n\r\n");
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                  QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    auto w = Make();
    ASSERT_TRUE(TMFWindow::CanDrop(drop));
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));

    // 15 March 2006 14:30 is 38791.6041666667: no "." in a dropped file's claim name.
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"387916041666667-1.eml", "387916041666667.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "387916041666667.eml"), "Subject: a\r\n\r\n");
    EXPECT_EQ(test::ReadFile(Claims() / "387916041666667-1.eml"), "Subject: b\r\n\r\n");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(claimsTimer, std::vector<int>{100});
}

TEST_F(MainWindowTest, MessageDataDraggedOutOfAMailClientBecomesOneClaim) {
    test::WriteFile(Claims() / "38791.6041666667.eml", "already here");
    QMimeData drop;
    drop.setData(QStringLiteral("message/rfc822"),
                 QByteArray("From: spam@example.net\r\n\r\nbody\r\n"));
    auto w = Make();
    ASSERT_TRUE(TMFWindow::CanDrop(drop));
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    // A dragged message keeps the "."; the claim already there is not overwritten.
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"38791.6041666667-1.eml", "38791.6041666667.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "38791.6041666667-1.eml"),
              "From: spam@example.net\r\n\r\nbody\r\n");
    EXPECT_EQ(test::ReadFile(Claims() / "38791.6041666667.eml"), "already here");
    EXPECT_EQ(claimsTimer, std::vector<int>{100});
}

TEST_F(MainWindowTest, TheShellsDescriptorAndContentsBecomeAClaim) {
    QMimeData drop;
    QByteArray descriptor(4 + 332, '\0');
    descriptor[0] = 1;
    drop.setData(QStringLiteral("application/x-qt-windows-mime;value=\"FileGroupDescriptor\""),
                 descriptor);
    drop.setData(QStringLiteral("application/x-qt-windows-mime;value=\"FileContents\""),
                 QByteArray("Subject: x\r\n\r\n"));
    auto w = Make();
    ASSERT_TRUE(TMFWindow::CanDrop(drop));
    EXPECT_TRUE(w->DMTextTarget1Drop(drop));
    EXPECT_EQ(FileNames(Claims()), std::vector<std::string>{"38791.6041666667.eml"});

    QMimeData plainText;
    plainText.setText(QStringLiteral("not a message"));
    EXPECT_FALSE(TMFWindow::CanDrop(plainText));
}

TEST_F(MainWindowTest, GetFromFileCopiesChosenFilesSkipsTheClaimsFolderAndNeverOverwrites) {
    const fs::path a = env.root() / "in" / "a.eml";
    const fs::path b = env.root() / "in" / "b.eml";
    const fs::path inClaims = Claims() / "c.eml";
    test::WriteFile(a, "new a");
    test::WriteFile(b, "new b");
    test::WriteFile(inClaims, "claim c");
    test::WriteFile(Claims() / "a.eml", "old a");
    auto q = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    dialogs.openAnswers.push_back({q(a), q(b), q(inClaims)});
    dialogs.answers.push_back(MsgAnswer::Yes);
    auto w = Make();
    w->GetfromfileClick();

    ASSERT_EQ(dialogs.openDialogs.size(), 1u);
    EXPECT_EQ(dialogs.openDialogs[0].title, QStringLiteral("Claim from file"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, QStringLiteral("Are your want to delete this files?"));
    EXPECT_EQ(dialogs.boxes[0].buttons, MsgButtons::YesNo);
    EXPECT_EQ(FileNames(Claims()),
              (std::vector<std::string>{"a-1.eml", "a.eml", "b.eml", "c.eml"}));
    EXPECT_EQ(test::ReadFile(Claims() / "a.eml"), "old a");
    EXPECT_EQ(test::ReadFile(Claims() / "a-1.eml"), "new a");
    EXPECT_EQ(test::ReadFile(inClaims), "claim c");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(claimsTimer, std::vector<int>{500});
}

TEST_F(MainWindowTest, GetFromFileCancelledOrAnsweredNo) {
    const fs::path a = env.root() / "in" / "a.eml";
    test::WriteFile(a, "a");
    auto w = Make();
    w->GetfromfileClick();  // cancelled: no question, nothing copied
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(claimsTimer.empty());

    dialogs.openAnswers.push_back({QString::fromStdString(a.string())});
    dialogs.answers.push_back(MsgAnswer::No);
    w->GetfromfileClick();
    EXPECT_TRUE(fs::exists(a));
    EXPECT_EQ(FileNames(Claims()), std::vector<std::string>{"a.eml"});
}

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
                      [this](const std::function<void(TSets&)>& change) { change(sets); },
                      [this] { ++saves; }};
    hooks.dataFolder = [this] { return DataFolder(); };
    TMFWindow without({}, hooks, true);
    sets.BeConfigured = false;
    without.Timer1Timer();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(sets.BeConfigured);
    EXPECT_EQ(saves, 0);

    MenuWindows windows;
    windows.wizard = [&] { ++wizardOpened; };
    windows.accounts = [this] { ++accountsOpened; };
    TMFWindow w(windows, hooks, true);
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
    EXPECT_EQ(w->pos(), QPoint(340, 250));

    QTest::mouseClick(w.get(), Qt::RightButton, {}, QPoint(30, 30));
    EXPECT_TRUE(w->Menu().isVisible());
    w->Menu().hide();
}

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
