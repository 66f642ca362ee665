/*
 * Tests the window that teaches the judge from a maildir or an mbox the user picks. Dialogs are
 * answered from the queues in RecordingDialogs, and buttons are found by object name and clicked.
 * Wait blocks until the background run ends, after which the Count label and the judge's counts
 * are checked. The judge comes from a callback, so one that returns null makes the window show a
 * message box instead of starting a run.
 */
#include "review/ui/learn_folders_window.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include "check/learned_judge.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/elided_label.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

std::string Message(int i, const std::string& body = "hello\r\n") {
    return "From: sender" + std::to_string(i) + "@mail.test\r\nTo: me@home.test\r\nSubject: note " +
           std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) + ".x@mail.test>\r\n\r\n" + body;
}

// count messages in one mbox; one body line begins with an escaped "From ".
fs::path Mbox(const fs::path& file, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "From sender@mail.test Tue May 14 09:00:00 2024\r\n" + Message(i, ">From the start\r\nbye\r\n\r\n");
    test::WriteFile(file, text);
    return file;
}

class LearnFolders : public ::testing::Test {
protected:
    void SetUp() override {
        SetDialogs(&dialogs);
        fs::create_directories(env.root() / "OBX");
    }
    // Turns a path into the QString a picker would return, through Qt's file-name decoding.
    QString Q(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.string())); }
    QString Count(LearnFoldersWindow& w) { return w.findChild<QLabel*>(QStringLiteral("Count"))->text(); }
    void Click(LearnFoldersWindow& w, const char* name) {
        QTest::mouseClick(w.findChild<QAbstractButton*>(QString::fromLatin1(name)), Qt::LeftButton);
    }

    test::TempEnv env;
    LearnedJudge judge{env.root() / "OBX" / "learned.dat", nullptr};
    RecordingDialogs dialogs;
};

// Five messages: four in cur and one in new, so both subfolders are read.
TEST_F(LearnFolders, PickedMessagesAreLearnedOnTheSideTheUserSays) {
    // A maildir taught as good mail, an mbox as spam.
    const fs::path maildir = env.root() / "Inbox";
    fs::create_directories(maildir / "cur");
    fs::create_directories(maildir / "new");
    for (int i = 0; i < 4; ++i)
        test::WriteFile(maildir / "cur" / ("m" + std::to_string(i)), Message(100 + i));
    test::WriteFile(maildir / "new" / "n0", Message(200));
    const fs::path mbox = Mbox(env.root() / "Junk", 3);

    LearnFoldersWindow w([this] { return &judge; });
    w.Open();
    EXPECT_EQ(w.objectName(), "LRN");

    w.findChild<QRadioButton*>(QStringLiteral("RHam"))->setChecked(true);
    dialogs.folderAnswers.push_back(Q(maildir));
    Click(w, "Folder");
    w.Wait();
    // The label reports messages read and messages learned separately.
    EXPECT_EQ(Count(w), "Done: 5 messages read, 5 learned");
    EXPECT_EQ(judge.Snapshot()->Ham(), 5u);
    EXPECT_EQ(judge.Snapshot()->Spam(), 0u);

    w.findChild<QRadioButton*>(QStringLiteral("RSpam"))->setChecked(true);
    dialogs.openAnswers.push_back({Q(mbox)});
    Click(w, "Mbox");
    w.Wait();
    EXPECT_EQ(Count(w), "Done: 3 messages read, 3 learned");
    EXPECT_EQ(judge.Snapshot()->Spam(), 3u);
    EXPECT_EQ(judge.Snapshot()->Ham(), 5u);
    EXPECT_TRUE(fs::exists(judge.File()));  // saved, not only in memory

    // The same mbox again teaches nothing new; a picker cancelled starts nothing.
    dialogs.openAnswers.push_back({Q(mbox)});
    Click(w, "Mbox");
    w.Wait();
    EXPECT_EQ(Count(w), "Done: 3 messages read, 0 learned");
    // The folder queue is empty now, so the picker gives nothing and no run starts, though a
    // second folder dialog was shown.
    Click(w, "Folder");
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(dialogs.folderDialogs.size(), 2u);
}

// 50000 messages keep the run going long enough to cancel it midway, and the learned count must
// end strictly between zero and the total.
TEST_F(LearnFolders, CancelStopsALongRunAndKeepsWhatWasLearned) {
    const int total = 50000;
    // A long folder name in Cyrillic: shown cut, as text.
    const fs::path folder = env.root() / std::string(
        "\xD0\x9F\xD0\xBE\xD1\x87\xD1\x82\xD0\xB0 <b>\xD1\x81\xD0\xBF\xD0\xB0\xD0\xBC</b> "
        "Thunderbird Local Folders Archives 2019 2020 2021 2022 2023 2024 and everything older");
    fs::create_directories(folder);
    const fs::path mbox = Mbox(folder / "Big", total);
    LearnFoldersWindow w([this] { return &judge; });
    w.Open();
    dialogs.openAnswers.push_back({Q(mbox)});
    Click(w, "Mbox");
    ASSERT_TRUE(w.Running());
    EXPECT_TRUE(w.findChild<QPushButton*>(QStringLiteral("Cancel"))->isEnabled());
    EXPECT_FALSE(w.findChild<QPushButton*>(QStringLiteral("Mbox"))->isEnabled());
    // Let it show some progress first: the count and the file being read.
    QTRY_VERIFY_WITH_TIMEOUT(!w.findChild<ElidedLabel*>(QStringLiteral("Current"))->text().isEmpty(), 10000);
    const auto* current = w.findChild<ElidedLabel*>(QStringLiteral("Current"));
    EXPECT_TRUE(current->text().endsWith("Big"));
    // The long folder name is elided, so the window's size hint stays close to the label's widest
    // hint.
    EXPECT_LE(w.sizeHint().width(), ElidedLabel::kWidestHint + 100);
    Click(w, "Cancel");
    w.Wait();
    test::PauseForShot();
    EXPECT_TRUE(Count(w).startsWith("Stopped: ")) << Count(w).toStdString();
    const size_t learned = judge.Snapshot()->Spam();
    EXPECT_GT(learned, 0u);
    EXPECT_LT(learned, static_cast<size_t>(total));
    EXPECT_TRUE(w.findChild<QPushButton*>(QStringLiteral("Mbox"))->isEnabled());
}

TEST_F(LearnFolders, WithTheJudgeOffItSaysSoAndLearnsNothing) {
    // A judge callback that returns null must lead to one message box mentioning LearnJudge and no
    // run.
    LearnFoldersWindow w([] { return nullptr; });
    w.Open();
    dialogs.openAnswers.push_back({Q(Mbox(env.root() / "Junk", 2))});
    Click(w, "Mbox");
    EXPECT_FALSE(w.Running());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_NE(dialogs.boxes[0].text.indexOf("LearnJudge"), -1);
}

}  // namespace
}  // namespace obx
