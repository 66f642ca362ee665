// The user's verdicts teaching the learned judge of a running proxy against a real
// Dovecot. Started by test_learning_signals.py, which runs Dovecot and passes its plain
// port in OBX_DOVECOT_PORT and its mail folder in OBX_DOVECOT_MAIL (users u1 to u9,
// password "secret", empty mailboxes). Each verdict is given the way a user gives it: the
// real windows (offscreen), the shield's drop and "Get from file", the claims monitor on
// its own thread; the logins run the program's own check.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QMimeData>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <gtest/gtest.h>

#include "app/session_check.h"
#include "check/header_tokens.h"
#include "check/learned_judge.h"
#include "check/mail_corpus.h"
#include "config/settings_store.h"
#include "core/program_state.h"
#include "core/proxy_session.h"
#include "core/service_timers.h"
#include "core/ui/main_window.h"
#include "peers/dovecot_env.h"
#include "peers/line_client.h"
#include "peers/ui/desktop_like_port.h"
#include "platform/net/pop3_client.h"
#include "platform/net/pop3_server.h"
#include "platform/registry.h"
#include "platform/ui/dialogs.h"
#include "platform/window_port.h"
#include "review/preview_grid.h"
#include "review/ui/preview_window.h"
#include "review/ui/review_windows.h"
#include "review/ui/stopped_messages_window.h"
#include "support/temp_env.h"

namespace obx {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Client;
using test::DesktopLikePort;
using test::DovecotCount;
using test::DovecotMail;
using test::DovecotPort;

std::string Message(const Lines& header) {
    return JoinLinesCrLf(header) + "\r\n\r\nThe body.\r\n";
}

// Delivers a message to a user's maildir the way Dovecot needs it (the mail user's, 0600).
void Deliver(const std::string& user, const Lines& header) {
    static int serial = 0;
    const fs::path file = DovecotMail() / user / "new" /
                          ("m" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    test::WriteFile(file, Message(header));
    ASSERT_EQ(::chown(file.c_str(), 8, 8), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
}

enum Learned { kNone = 0, kHam = 1, kSpam = 2 };

class LearningAgainstDovecot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(DovecotPort(), 0) << "OBX_DOVECOT_PORT not set";
        ASSERT_FALSE(DovecotMail().empty()) << "OBX_DOVECOT_MAIL not set";
        fs::create_directories(Claims());
        {
            FileRegistry reg(UserHiveFile());
            reg.WriteString(kSettingsKey, "Binding", "127.0.0.1:0");
            reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());
            reg.WriteString(kSettingsKey, "LogSeparator", "~~");
            reg.WriteString(kSettingsKey, "SpamFolder", Claims().string() + "/");
            reg.WriteInteger(kSettingsKey, "FilterLevel", 2);
            reg.WriteBool(kSettingsKey, "LearnJudge", true);
            reg.WriteBool(kSettingsKey, "PreviewMessages", false);
            reg.WriteBool(kSettingsKey, "UpdateBeforeEveryTime", true);
            reg.WriteBool(kSettingsKey, "BeConfigured", true);
            reg.Flush();
        }
        test::WriteFile(env.dataHome() / "OBX" / "whitelist.dat", "ADDR: vip@partner.test\r\n");
        SetWindowPort(&port);
        SetDialogs(&dialogs);
        events.SetHooks(LoginHooks{nullptr, CheckMailbox});
        events.SetPreviewKeepAlive(200ms);
        SetMainState(&program);
        program.FormCreate();
        ASSERT_TRUE(program.Server().Active());
        proxyPort = program.Server().BoundPorts().at(0);

        // The judge as the program makes it, taught 20 good and 20 spam messages.
        judge = std::make_unique<LearnedJudge>(program.ObxFolder() / kLearnedModelFile,
                                               [](const std::string&) {});
        for (int i = 0; i < 20; ++i) {
            judge->LearnNow(corpus.Ham(i), false);
            judge->LearnNow(corpus.Spam(i), true);
        }
        ASSERT_TRUE(judge->Save());
        SetProcessJudge(judge.get());
        judge->Start();

        services = std::make_unique<ServiceTimers>(program, [] {});
        services->Start();
        windows = std::make_unique<ReviewWindows>(
            program, [this](int ms) { services->ShortenClaimsTimer(ms); });
        port.windows = windows.get();
        MainWindowHooks hooks;
        hooks.settings = {[this] { return program.Sets(); },
                          [this](const std::function<void(Settings&)>& change) { program.ChangeSets(change); },
                          [] {}};
        hooks.dataFolder = [this] { return program.DataFolder(); };
        hooks.shortenClaimsTimer = [this](int ms) { services->ShortenClaimsTimer(ms); };
        MenuWindows menu;
        menu.stoppedMessages = [this] { windows->OpenStoppedMessages(); };
        shield = std::make_unique<MainWindow>(menu, hooks, false);
    }
    void TearDown() override {
        port.windows = nullptr;
        if (services)
            services->Stop();
        program.FormCloseQuery();
        shield.reset();
        windows.reset();
        SetProcessJudge(nullptr);
        if (judge)
            judge->Stop();
        SetMainState(nullptr);
        SetDialogs(nullptr);
        SetWindowPort(nullptr);
    }

    fs::path Claims() const { return env.root() / "claims"; }

    // A whole login of the user; the names (UIDL) the mail client is shown.
    std::vector<std::string> Login(const std::string& user) {
        Client c(proxyPort);
        c.Send("USER " + user + "~~127.0.0.1:" + std::to_string(DovecotPort()));
        c.Line();
        EXPECT_EQ(c.Ask("PASS secret").substr(0, 3), "+OK");
        return Uidl(c);
    }
    static std::vector<std::string> Uidl(Client& c) {
        std::vector<std::string> names;
        if (c.Ask("UIDL").substr(0, 3) == "+OK")
            for (const std::string& line : c.Data()) names.push_back(line.substr(line.find(' ') + 1));
        c.Ask("QUIT");
        return names;
    }

    int LearnedAs(const Lines& header) {
        judge->Drain();
        return judge->Snapshot()->LearnedAs(MessageKey(header));
    }
    std::pair<uint32_t, uint32_t> Counts() {
        judge->Drain();
        return {judge->Snapshot()->Ham(), judge->Snapshot()->Spam()};
    }
    // Waits until the judge knows the message (the claims monitor learns on its thread).
    bool WaitLearned(const Lines& header, int as) {
        return QTest::qWaitFor([&] { return LearnedAs(header) == as; }, 15000);
    }

    // The user's actions.
    void StoppedAction(const std::string& user, const char* button) {
        windows->OpenStoppedMessages();
        StoppedMessagesWindow& tsm = windows->Stopped();
        QTabBar* tabs = tsm.AccList2();
        int tab = -1;
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i).endsWith(QString::fromStdString("." + user))) tab = i;
        ASSERT_GE(tab, 0) << "no tab for " << user;
        tabs->setCurrentIndex(tab);
        ASSERT_GT(tsm.MessList()->topLevelItemCount(), 0);
        QTest::mouseClick(tsm.findChild<QPushButton*>("MarkAll"), Qt::LeftButton);
        QTest::mouseClick(tsm.findChild<QPushButton*>(button), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !tsm.ActionWaiting(); }, 10000));
        tsm.close();
    }
    fs::path SavedMessage(const Lines& header, std::string name = {}) {
        static int serial = 0;
        if (name.empty())
            name = "message" + std::to_string(++serial) + ".eml";
        const fs::path file = env.root() / "saved" / name;
        test::WriteFile(file, Message(header));
        return file;
    }
    void DropOnShield(const Lines& header) {
        QMimeData drop;
        drop.setUrls({QUrl::fromLocalFile(QString::fromStdString(SavedMessage(header).string()))});
        ASSERT_TRUE(MainWindow::CanDrop(drop));
        dialogs.answers.push_back(MsgAnswer::No);  // keep the original
        EXPECT_TRUE(shield->DMTextTarget1Drop(drop));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shield->IntakeRunning(); }, 10000));
    }
    // "Get from file" keeps the file's name in the claims folder.
    void GetFromFile(const Lines& header, const std::string& name = {}) {
        dialogs.openAnswers.push_back({QString::fromStdString(SavedMessage(header, name).string())});
        dialogs.answers.push_back(MsgAnswer::No);
        shield->GetfromfileClick();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shield->IntakeRunning(); }, 10000));
    }
    // A login with the preview on: the marks are given in the window, then "Apply" (or the
    // window is closed, which leaves the marks unused).
    std::vector<std::string> LoginWithPreview(const std::string& user, const std::vector<int>& marks,
                                              bool apply = true) {
        program.ChangeSets([](Settings& s) { s.PreviewMessages = true; });
        Client c(proxyPort);
        auto answered = std::async(std::launch::async, [&] {
            c.Send("USER " + user + "~~127.0.0.1:" + std::to_string(DovecotPort()));
            c.Line();
            return c.Ask("PASS secret");
        });
        PreviewWindow& tpr = windows->Preview();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tpr.isVisible() && tpr.Grid().Size() == marks.size(); }, 15000))
            << "rows shown: " << tpr.Grid().Size();
        for (size_t row = 0; row < marks.size() && row < tpr.Grid().Size(); ++row) {
            if (marks[row] < 0)
                continue;
            const QRect r = tpr.GridView()->visualRect(tpr.GridView()->model()->index(static_cast<int>(row), marks[row]));
            QTest::mouseClick(tpr.GridView()->viewport(), Qt::LeftButton, {}, r.center());
        }
        if (apply)
            QTest::mouseClick(tpr.findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);
        else
            tpr.close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered.wait_for(0ms) == std::future_status::ready; }, 15000));
        program.ChangeSets([](Settings& s) { s.PreviewMessages = false; });
        EXPECT_EQ(answered.get().substr(0, 3), "+OK");
        return Uidl(c);
    }

    test::TempEnv env;
    test::Corpus corpus{41};
    DesktopLikePort port;
    RecordingDialogs dialogs;
    ProxySession events;
    ProgramState program{events};
    std::unique_ptr<LearnedJudge> judge;
    std::unique_ptr<ServiceTimers> services;
    std::unique_ptr<ReviewWindows> windows;
    std::unique_ptr<MainWindow> shield;
    int proxyPort = 0;
};

// Each row: new mail reaches a mailbox and a first login judges it; the user gives the
// verdict (or none); the judge knows each message as the row says; copies of the same
// messages arriving later are judged by what it learned.
TEST_F(LearningAgainstDovecot, EveryVerdictTeachesTheJudgeAndTheNextLoginFollowsIt) {
    Lines fromVip = corpus.Spam(106);
    for (std::string& l : fromVip)
        if (l.rfind("From:", 0) == 0) l = "From: \"Partner\" <vip@partner.test>";
    Lines newsletter = corpus.Spam(108);  // looks like bulk mail, stopped
    Lines wanted = corpus.Ham(109);

    struct Row {
        const char* name;
        std::vector<Lines> mail;
        size_t shownFirst;  // to the client at the first login
        std::function<void(const std::string& user)> act;
        std::vector<int> learned;
        size_t shownNext;   // at the next login, after a copy of each message came
        int onServer;       // messages left on the server then
    };
    const std::vector<int> previewMarks = {kColDel, -1};
    const Row rows[] = {
        {"Accept in the stopped-messages window", {corpus.Spam(100)}, 0,
         [this](const std::string& u) { StoppedAction(u, "Accept"); }, {kHam}, 2, 2},
        {"Delete from server", {corpus.Spam(101)}, 0,
         [this](const std::string& u) { StoppedAction(u, "Delete"); }, {kSpam}, 0, 1},
        {"a claim dropped on the shield", {corpus.Ham(104)}, 1,
         [this](const std::string&) { DropOnShield(corpus.Ham(104)); }, {kSpam}, 1, 2},
        {"a claim by Get from file", {corpus.Ham(105)}, 1,
         [this](const std::string&) { GetFromFile(corpus.Ham(105)); }, {kSpam}, 1, 2},
        {"the white list admits it", {fromVip}, 1, nullptr, {kHam}, 2, 2},
        {"no verdict at all", {newsletter, wanted}, 1, nullptr, {kNone, kNone}, 2, 4},
    };
    // The preview closed without "Apply": its marks are no verdict. (First: what the rows
    // teach below makes the judge stop more of this kind of mail.)
    {
        SCOPED_TRACE("preview closed");
        const std::vector<Lines> mail = {corpus.Ham(110), corpus.Ham(111)};
        for (const Lines& m : mail) Deliver("u7", m);
        const auto before = Counts();
        EXPECT_EQ(LoginWithPreview("u7", {kColSpam, kColGood}, false).size(), 2u);
        for (const Lines& m : mail) EXPECT_EQ(LearnedAs(m), kNone);
        EXPECT_EQ(Counts(), before);
    }

    int user = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string u = "u" + std::to_string(++user);
        for (const Lines& m : row.mail) Deliver(u, m);
        const auto before = Counts();
        EXPECT_EQ(Login(u).size(), row.shownFirst);
        if (row.act)
            row.act(u);
        int ham = 0, spam = 0;
        for (size_t i = 0; i < row.mail.size(); ++i) {
            if (row.learned[i] != kNone) {
                EXPECT_TRUE(WaitLearned(row.mail[i], row.learned[i])) << "message " << i;
            }
            EXPECT_EQ(LearnedAs(row.mail[i]), row.learned[i]) << "message " << i;
            ham += row.learned[i] == kHam;
            spam += row.learned[i] == kSpam;
        }
        EXPECT_EQ(Counts(), std::make_pair(before.first + ham, before.second + spam));

        for (const Lines& m : row.mail) Deliver(u, m);
        EXPECT_EQ(Login(u).size(), row.shownNext);
        EXPECT_EQ(DovecotCount(u), row.onServer);
    }

    // The preview: the message deleted there is spam, the one kept is good mail.
    {
        SCOPED_TRACE("preview Apply");
        const std::vector<Lines> mail = {corpus.Ham(102), corpus.Ham(103)};
        for (const Lines& m : mail) Deliver("u8", m);
        const auto before = Counts();
        EXPECT_EQ(LoginWithPreview("u8", previewMarks).size(), 1u);
        EXPECT_EQ(LearnedAs(mail[0]), kSpam);
        EXPECT_EQ(LearnedAs(mail[1]), kHam);
        EXPECT_EQ(Counts(), std::make_pair(before.first + 1, before.second + 1));
        for (const Lines& m : mail) Deliver("u8", m);
        EXPECT_EQ(Login("u8").size(), 2u);  // the kept one and its copy
        EXPECT_EQ(DovecotCount("u8"), 3);
    }

    // All of it is in the model file the proxy shares with `obx --learn`.
    ASSERT_TRUE(judge->Save());
    const JudgeModel saved = JudgeModel::Parse(test::ReadFile(judge->File()));
    EXPECT_EQ(std::make_pair(saved.Ham(), saved.Spam()), Counts());
    EXPECT_EQ(saved.LearnedAs(MessageKey(corpus.Spam(100))), kHam);
    EXPECT_EQ(saved.LearnedAs(MessageKey(corpus.Ham(104))), kSpam);
}

// The same message handed in again counts once; the other verdict moves it across.
TEST_F(LearningAgainstDovecot, AMessageCountsOnceAndAReversedVerdictMovesIt) {
    const Lines stopped = corpus.Spam(200);
    Deliver("u9", stopped);
    EXPECT_EQ(Login("u9").size(), 0u);
    const auto base = Counts();
    StoppedAction("u9", "Accept");
    EXPECT_EQ(LearnedAs(stopped), kHam);
    EXPECT_EQ(Counts(), std::make_pair(base.first + 1, base.second));

    // The user changes their mind and claims it, twice and from a file too.
    DropOnShield(stopped);
    DropOnShield(stopped);
    GetFromFile(stopped);
    // The claims monitor learns the claims in name order: this one comes last, so once it
    // is learned the others were.
    const Lines marker = corpus.Spam(201);
    GetFromFile(marker, "zz-last.eml");
    ASSERT_TRUE(WaitLearned(marker, kSpam));
    EXPECT_EQ(LearnedAs(stopped), kSpam);
    EXPECT_EQ(Counts(), std::make_pair(base.first, base.second + 2));
    Deliver("u9", stopped);
    EXPECT_EQ(Login("u9").size(), 1u);  // the one released before; its copy is stopped

    // Marked "Spam" in the preview: deleted, learned, and claimed; a header with no
    // Message-ID is still the same message when its claim is learned.
    Lines noId = corpus.Ham(202);
    std::erase_if(noId, [](const std::string& l) { return l.rfind("Message-ID:", 0) == 0; });
    Deliver("u9", noId);
    const auto beforePreview = Counts();
    EXPECT_EQ(LoginWithPreview("u9", {kColSpam}).size(), 1u);
    const Lines marker2 = corpus.Spam(203);
    GetFromFile(marker2, "zz-last2.eml");
    ASSERT_TRUE(WaitLearned(marker2, kSpam));
    EXPECT_EQ(LearnedAs(noId), kSpam);
    EXPECT_EQ(Counts(), std::make_pair(beforePreview.first, beforePreview.second + 2));
}

}  // namespace
}  // namespace obx
