#include "core/ui/hint_window.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/ole_date.h"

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
                              [this](const std::function<void(TSets&)>& c) { c(sets); }, [] {}};
        HintPlacement placement;
        placement.shield = [] { return QRect(700, 500, 64, 76); };
        placement.trayArea = [] { return QRect(990, 744, 24, 24); };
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
    TSets sets;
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
    EXPECT_EQ(hint->geometry(), QRect(990 - 240 + 25, 744 - 78, 240, 78));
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

}  // namespace
}  // namespace obx
