#include "core/ui/hint_window.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include "platform/clock.h"
#include "platform/ole_date.h"
#include "support/ui/pause_for_shot.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

class HintWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        t0 = EncodeDateTime(2006, 3, 15, 14, 30);
        Clock::SetForTest(t0);
        sets.ShowHints = true;
        sets.ShowShield = true;
    }
    void TearDown() override { Clock::Reset(); }

    std::unique_ptr<HintWindow> Make() {
        SettingsAccess access{[this] { return sets; },
                              [this](const std::function<void(Settings&)>& c) { c(sets); }, [] {}};
        HintPlacement placement;
        placement.shield = [this] { return shield; };
        placement.trayArea = [this] { return tray; };
        placement.balloon = [this](const QString& text) {
            if (!trayBalloons)
                return false;
            balloons << text;
            return true;
        };
        return std::make_unique<HintWindow>(access, placement);
    }
    void At(double seconds) { Clock::SetForTest(t0 + seconds * kSecond); }

    OleDate t0 = 0;
    Settings sets;
    // Where the shield and the tray are (empty: not shown, no tray); both on the
    // offscreen platform's 800 x 600 screen.
    QRect shield{700, 500, 64, 76};
    QRect tray{760, 560, 24, 24};
    bool trayBalloons = false;
    QStringList balloons;
};

TEST_F(HintWindowTest, ASecondHintReplacesTheTextKeepsThePlaceAndExtendsTheTime) {
    auto hint = Make();
    hint->ShowHint(QStringLiteral("Connecting to server pop.example.net"));
    ASSERT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->Text(), QStringLiteral("Connecting to server pop.example.net"));
    const QPoint place = hint->pos();

    At(1);
    hint->ShowHint(QStringLiteral("Get mail list"));
    EXPECT_EQ(hint->Text(), QStringLiteral("Get mail list"));
    EXPECT_EQ(hint->pos(), place);

    At(5.5);  // past the first hint's five seconds, within the second's
    hint->Timer1Timer();
    EXPECT_TRUE(hint->isVisible());
    At(6.0);  // exactly the hide time: not yet past it
    hint->Timer1Timer();
    EXPECT_TRUE(hint->isVisible());
    At(6.2);
    hint->Timer1Timer();
    EXPECT_FALSE(hint->isVisible());
}

TEST_F(HintWindowTest, PlacedAboveTheShieldOrAboveTheTray) {
    auto hint = Make();
    hint->ShowHint(QStringLiteral("a"));
    EXPECT_EQ(hint->geometry(), QRect(700 - 240 + 20, 500 - 78, 240, 78));
    hint->hide();

    sets.ShowShield = false;
    hint->ShowHint(QStringLiteral("b"));
    EXPECT_EQ(hint->geometry(), QRect(760 - 240 + 25, 560 - 78, 240, 78));
}

TEST_F(HintWindowTest, OffOrAsABalloonOfTheTray) {
    sets.ShowHints = false;
    auto hint = Make();
    hint->ShowHint(QStringLiteral("quiet"));
    EXPECT_FALSE(hint->isVisible());

    sets.ShowHints = true;
    sets.XPStyleHints = true;
    hint->ShowHint(QStringLiteral("no balloons here"));
    EXPECT_TRUE(hint->isVisible());  // the tray cannot show balloons: the window it is
    hint->hide();

    trayBalloons = true;
    hint->ShowHint(QStringLiteral("balloon"));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(balloons, QStringList{QStringLiteral("balloon")});
}

TEST_F(HintWindowTest, PureRedOfThePictureIsCutOut) {
    auto hint = Make();
    EXPECT_EQ(hint->size(), QSize(240, 78));
    const QRegion shape = hint->Shape();
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));    // the picture's red corner
    EXPECT_FALSE(shape.contains(QPoint(5, 75)));   // below the balloon
    EXPECT_TRUE(shape.contains(QPoint(120, 35)));  // the text's place
    EXPECT_EQ(hint->mask(), shape);
}

// Above whichever anchor the user sees, and whole on the screen however near its edge
// the anchor is (a hint left of a shield at the screen's left edge lost its first words).
TEST_F(HintWindowTest, PlacedAboveTheAnchorThatIsShownAndWholeOnTheScreen) {
    const QRect shown{700, 500, 64, 76};
    const QRect trayIcon{760, 560, 24, 24};
    const QRect aboveShield{700 - 240 + 20, 500 - 78, 240, 78};
    const QRect aboveTray{760 - 240 + 25, 560 - 78, 240, 78};
    const struct {
        const char* name;
        bool showShield;
        QRect shield;
        QRect tray;
        QRect expected;
    } cases[] = {
        {"shield on and shown", true, shown, trayIcon, aboveShield},
        {"shield on but hidden: the tray", true, QRect(), trayIcon, aboveTray},
        {"shield off: the tray", false, shown, trayIcon, aboveTray},
        {"no tray: the shield that stays", false, shown, QRect(), aboveShield},
        {"shield at the left edge", true, QRect(0, 300, 64, 76), trayIcon, QRect(0, 222, 240, 78)},
        {"shield at the top", true, QRect(300, 0, 64, 76), trayIcon, QRect(80, 0, 240, 78)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sets.ShowShield = c.showShield;
        shield = c.shield;
        tray = c.tray;
        auto hint = Make();
        hint->ShowHint(QStringLiteral("Check message 2 from 3 (New: 1)"));
        EXPECT_EQ(hint->geometry(), c.expected);
        test::ExpectWithinScreen(*hint);
    }
}

// A hint's text is plain text and fits the picture: at most two lines, each as wide as
// the text's place at most, that place inside the shape.
TEST_F(HintWindowTest, TheTextIsPlainAndFitsTheShape) {
    std::vector<std::string> texts{"Check message 2 from 3 (New: 1)",
                                   "Connecting to server pop.example.net"};
    for (const auto& stranger : test::StrangerTexts()) texts.push_back(stranger.text);
    for (const auto& text : texts) {
        SCOPED_TRACE(text.substr(0, 40));
        auto hint = Make();
        hint->ShowHint(test::Q(text));
        EXPECT_EQ(hint->Text(), test::Q(text));
        const auto* label = hint->findChild<QLabel*>(QStringLiteral("Label2"));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        const QRect place = hint->TextRect();
        EXPECT_EQ(hint->Shape().intersected(place), QRegion(place));
        const QStringList lines = hint->Shown().split(QLatin1Char('\n'));
        EXPECT_LE(lines.size(), HintWindow::kLines);
        const QFontMetrics metrics(label->font());
        EXPECT_LE(lines.size() * metrics.lineSpacing(), place.height());
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), place.width());
        // Short texts whole, long ones cut at the end.
        if (text.size() < 40)
            EXPECT_EQ(lines.join(QLatin1Char(' ')), test::Q(text));
        else
            EXPECT_TRUE(test::Q(text).startsWith(lines.front()));
        test::PauseForShot();
    }
}

}  // namespace
}  // namespace obx
