// The review windows on a running proxy against a real Dovecot. Started by
// test_review.py, which runs Dovecot and passes its plain port in OBX_DOVECOT_PORT:
// carol, dave and erin each have three messages, one of carol's from spam@bad.test.
// The windows are the real ones (offscreen); the window port hands them the sessions'
// batches on the UI thread, as the desktop app's port does.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "check/message_model.h"
#include "check/spam_check.h"
#include "core/proxy_session.h"
#include "core/session/upstream_session.h"
#include "core/program_state.h"
#include "peers/dovecot_env.h"
#include "peers/line_client.h"
#include "peers/ui/desktop_like_port.h"
#include "platform/clock.h"
#include "platform/net/pop3_client.h"
#include "platform/net/pop3_server.h"
#include "platform/ole_date.h"
#include "platform/registry.h"
#include "platform/window_port.h"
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
using test::DovecotPort;
using test::ReadFile;
using test::WriteFile;

// Holds a login of an account inside its check (the account's lock held) until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // armed is set by the test under the mutex before the login it wants to hold; reached tells
    // the test the check thread is parked; open lets it go. None of them is ever reset, so once
    // opened every later pass goes straight through.
    bool armed = false, reached = false, open = false;

    // Called with every trace line of a check. Only the line that starts the spam check stops, and
    // only once armed; the calling check thread then blocks here until Open.
    void Pass(const std::string& trace) {
        if (trace != "Try check new emails for spam")
            return;
        std::unique_lock lock(mutex);
        if (!armed)
            return;
        reached = true;
        changed.notify_all();
        // The wait gives up the mutex while blocked, so WaitReached and Open on the test thread
        // can take it.
        changed.wait(lock, [this] { return open; });
    }
    bool WaitReached() {
        std::unique_lock lock(mutex);
        // Gives up after 30 s and returns false, so a check that never reaches the gate fails the
        // test instead of hanging it.
        return changed.wait_for(lock, 30s, [this] { return reached; });
    }
    void Open() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

// The running program's check of a login (as the program wires it), with the gate in
// its trace.
class GatedUpstream : public CheckUpstream {
public:
    // Each override forwards to the session. TOP's line count is ignored because ReadHeader takes
    // none, and a DELE's number text goes through std::stoi, which throws on text that is not a
    // number.
    explicit GatedUpstream(UpstreamSession& s) : s_(s) {}
    void EnsureConnected() override { s_.EnsureConnected(); }
    bool Pipelining() override { return s_.Pipelining(); }
    void Send(const std::vector<std::string>& commands) override { s_.SendCommands(commands); }
    std::string ReadStatus() override { return s_.ReadStatusLine(); }
    Lines ReadTop(int) override { return s_.ReadHeader(); }
    bool Live() override { return s_.Live(); }
    void Close() override { s_.Close(); }
    void Noop() override { s_.SendCmd("noop"); }
    void Dele(const std::string& number) override { s_.DeleteAtLogin(std::stoi(number)); }

private:
    UpstreamSession& s_;
};

// The trace lambda in GatedCheck captures nothing and reaches the fixture's gate through this
// pointer, which Start sets and TearDown clears.
Gate* g_gate = nullptr;

// Runs the login check for session s with the program's data folder, lists and filter level, but
// routes env.trace to the gate. It returns the count RunLoginCheck leaves in n, and turns a false
// result into a thrown runtime_error.
int GatedCheck(UpstreamSession& s) {
    ProgramState& program = *MainState();
    const AccountFiles files(program.DataFolder(), s.Host, s.Username, s.Port);
    GatedUpstream upstream(s);
    CheckEnv env{MatchLists{program.Lists(), program.ObxFolder(), RuleLanguage()}};
    env.FilterLevel = program.Sets().FilterLevel;
    env.parse = HeaderValuesParser();
    env.trace = [](const std::string& text) { g_gate->Pass(text); };
    int n = 0;
    if (!RunLoginCheck(s.Box, upstream, files, env, n))
        throw std::runtime_error("Shutting down");
    return n;
}

class ReviewAgainstDovecot : public ::testing::Test {
protected:
    // Settings are written and flushed to the user hive before FormCreate is called. Binding port
    // 0 lets the system choose the proxy's port, "~~" is the separator Login puts between user and
    // server, and the claims folder serves as the spam folder. preview decides whether logins wait
    // for the preview window.
    void Start(bool preview) {
        ASSERT_GT(DovecotPort(), 0) << "OBX_DOVECOT_PORT not set";
        fs::create_directories(Claims());
        {
            FileRegistry reg(UserHiveFile());
            reg.WriteString(kSettingsKey, "Binding", "127.0.0.1:0");
            reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());
            reg.WriteString(kSettingsKey, "LogSeparator", "~~");
            reg.WriteString(kSettingsKey, "SpamFolder", Claims().string());
            reg.WriteInteger(kSettingsKey, "FilterLevel", 1);
            reg.WriteBool(kSettingsKey, "PreviewMessages", preview);
            reg.WriteBool(kSettingsKey, "UpdateBeforeEveryTime", true);
            reg.Flush();
        }
        // Blocks the sender of carol's spam message, stamped with the whole day of Clock::Now in
        // '.' form, so her first login stops that message.
        WriteFile(env.dataHome() / "OBX" / "blacklist.dat",
                  "ADDR: spam@bad.test\t" + FormatGeneral(std::floor(Clock::Now()), '.') + "\r\n");
        // The gate, window port and login hook are installed before FormCreate starts the server,
        // so no session can run without them.
        g_gate = &gate;
        SetWindowPort(&port);
        events.SetHooks(LoginHooks{nullptr, GatedCheck});
        events.SetPreviewKeepAlive(200ms);
        SetMainState(&program);
        program.FormCreate();
        ASSERT_TRUE(program.Server().Active());
        // With port 0 requested, the first port actually bound is where clients connect.
        proxyPort = program.Server().BoundPorts().at(0);
        // The callback records the interval in ms that the windows ask for;
        // ApplyWithASessionWaitingAtLogin checks it.
        windows = std::make_unique<ReviewWindows>(program, [this](int ms) { shortened = ms; });
        port.windows = windows.get();
    }
    // Undoes Start in reverse order: the port stops handing batches to the windows before the
    // program closes, and the windows, built on program, are destroyed before the main state is
    // cleared.
    void TearDown() override {
        port.windows = nullptr;
        program.FormCloseQuery();
        windows.reset();
        SetMainState(nullptr);
        SetWindowPort(nullptr);
        g_gate = nullptr;
    }
    fs::path Claims() const { return env.root() / "claims"; }
    // USER carries the account and the upstream address after the "~~" separator. The USER reply
    // is read and dropped, and PASS's reply is returned.
    std::string Login(Client& c, const std::string& user) {
        c.Send("USER " + user + "~~127.0.0.1:" + std::to_string(DovecotPort()));
        c.Line();
        return c.Ask("PASS secret");
    }
    // A login whose PASS is answered only after the check (or the preview) is done.
    std::future<std::string> LoginLater(std::unique_ptr<Client>& c, const std::string& user) {
        // The connection is made on the test thread, so it exists before this returns; PASS runs
        // on its own thread because its reply waits for the UI thread. c keeps ownership and the
        // lambda only borrows the pointer, so c must outlive the future.
        c = std::make_unique<Client>(proxyPort);
        Client* client = c.get();
        return std::async(std::launch::async,
                          [this, client, user] { return Login(*client, user); });
    }
    // Waits for the future while the UI thread goes on with its events.
    template <typename T>
    T Get(std::future<T>& f) {
        // A plain f.get() would block the UI thread, and the windows the session waits on could
        // then never act. On a 30 s timeout the expectation fails and f.get() then blocks.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return f.wait_for(0ms) == std::future_status::ready; }, 30000));
        return f.get();
    }
    void Click(QTableView* view, int row, int column) {
        // Clicks the centre of the cell, so the view's own mouse handling runs just as it does for
        // a user.
        const QRect r = view->visualRect(view->model()->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    }

    test::TempEnv env;
    Gate gate;
    DesktopLikePort port;
    ProxySession events;
    // Declared after events, which it is built on, so it is destroyed before events.
    ProgramState program{events};
    std::unique_ptr<ReviewWindows> windows;
    int proxyPort = 0;
    int shortened = 0;
};

// The first login stops carol's blocked message. A second login is then held inside its check
// while the user accepts that message. The accept keeps waiting until the login finishes, and the
// release then holds: a third login gets the message.
TEST_F(ReviewAgainstDovecot, AReleaseWhileALoginRunsSurvivesAndTheClientGetsTheMessage) {
    Start(false);
    {
        Client c(proxyPort);
        ASSERT_EQ(Login(c, "carol").substr(0, 3), "+OK");
        EXPECT_EQ(c.Ask("STAT").substr(0, 5), "+OK 2");  // the spam is stopped
        c.Ask("QUIT");
    }
    windows->OpenStoppedMessages();
    StoppedMessagesWindow& tsm = windows->Stopped();
    // One account and one stopped message are expected: the spam from the blocked sender.
    ASSERT_EQ(tsm.AccList2()->count(), 1);
    ASSERT_EQ(tsm.MessList()->topLevelItemCount(), 1);
    EXPECT_EQ(tsm.MessList()->topLevelItem(0)->text(1), "spam@bad.test");
    tsm.MessList()->setCurrentItem(tsm.MessList()->topLevelItem(0));
    EXPECT_EQ(tsm.Reason()->text(), "Personal block list");
    tsm.MessList()->topLevelItem(0)->setCheckState(0, Qt::Checked);

    // The next login of the account is inside its check when the user clicks "Accept".
    {
        std::lock_guard lock(gate.mutex);
        gate.armed = true;
    }
    std::unique_ptr<Client> c2;
    auto answered = LoginLater(c2, "carol");
    ASSERT_TRUE(gate.WaitReached());
    QTest::mouseClick(tsm.findChild<QPushButton*>("Accept"), Qt::LeftButton);
    // The account is busy in the held check, so the accept cannot run yet and waits.
    EXPECT_TRUE(tsm.ActionWaiting());
    // Three retry intervals pass and the accept is still waiting, because the gate is still
    // closed.
    QTest::qWait(3 * StoppedMessagesWindow::kRetryMs);
    EXPECT_TRUE(tsm.ActionWaiting());
    gate.Open();
    EXPECT_EQ(Get(answered).substr(0, 3), "+OK");
    // The login saved its state first; the release came after and stays.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tsm.ActionWaiting(); }, 5000));
    EXPECT_EQ(tsm.MessList()->topLevelItemCount(), 0);
    // This session's view of the mailbox was settled before the release, so it still shows two
    // messages.
    EXPECT_EQ(c2->Ask("STAT").substr(0, 5), "+OK 2");
    c2->Ask("QUIT");

    Client c3(proxyPort);
    ASSERT_EQ(Login(c3, "carol").substr(0, 3), "+OK");
    // A fresh login sees all three messages; the loop below reads each one to find the released
    // message by its From line.
    EXPECT_EQ(c3.Ask("STAT").substr(0, 5), "+OK 3");
    bool received = false;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(c3.Ask("RETR " + std::to_string(n)).substr(0, 3), "+OK");
        for (const std::string& line : c3.Data())
            received = received || line == "From: spam@bad.test";
    }
    EXPECT_TRUE(received);
    c3.Ask("QUIT");
}

// Dave's three messages appear in the preview while his PASS waits. Row 0 is marked spam and row 1
// good, then applied. The login goes on with two messages, the spam is deleted upstream, its
// sender is blocked and the other sender allowed, and one claim file holds the spam.
TEST_F(ReviewAgainstDovecot, ApplyWithASessionWaitingAtLogin) {
    Start(true);
    std::unique_ptr<Client> c;
    auto answered = LoginLater(c, "dave");
    PreviewWindow& tpr = windows->Preview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tpr.isVisible(); }, 10000));
    ASSERT_EQ(tpr.GridView()->model()->rowCount(), 3);
    // Column 6 holds the account name of the row.
    EXPECT_EQ(tpr.GridView()->model()->index(0, 6).data().toString(), "dave");
    const std::string spammer = tpr.Grid().Rows()[0].fromAddress;
    const std::string friendly = tpr.Grid().Rows()[1].fromAddress;
    Click(tpr.GridView(), 0, kColSpam);
    Click(tpr.GridView(), 1, kColGood);
    QTest::mouseClick(tpr.findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);

    EXPECT_EQ(Get(answered).substr(0, 3), "+OK");
    EXPECT_EQ(c->Ask("STAT").substr(0, 5), "+OK 2");
    EXPECT_EQ(c->Ask("QUIT").substr(0, 3), "+OK");
    // The server itself now holds two messages, so the spam was deleted upstream and not only
    // hidden from this session.
    EXPECT_EQ(DovecotCount("dave"), 2);

    EXPECT_TRUE(tpr.isHidden());
    EXPECT_EQ(shortened, 2000);
    // The blocked entry is followed by a tab and a stamp, so only its start up to the tab is
    // matched.
    EXPECT_NE(ReadFile(program.ObxFolder() / "blacklist.dat").find("ADDR: " + spammer + "\t"),
              std::string::npos);
    EXPECT_EQ(ReadFile(program.ObxFolder() / "whitelist.dat"), "ADDR: " + friendly + "\r\n");
    EXPECT_EQ(program.Lists().Copy(ListFile::White), Lines{"ADDR: " + friendly});
    int claims = 0;
    for (const auto& e : fs::directory_iterator(Claims())) {
        ++claims;
        EXPECT_NE(ReadFile(e.path()).find("From: " + spammer), std::string::npos);
    }
    EXPECT_EQ(claims, 1);
}

// Erin's PASS is sent but its reply is never read; the client disconnects while its rows are still
// in the preview. Once the program stops waiting on that session, marking all rows for deletion
// and applying deletes nothing upstream, and nothing is left pending.
TEST_F(ReviewAgainstDovecot, AClientThatLeavesWhileItsSessionWaits) {
    Start(true);
    Client c(proxyPort);
    c.Send("USER erin~~127.0.0.1:" + std::to_string(DovecotPort()));
    c.Line();
    c.Send("PASS secret");
    PreviewWindow& tpr = windows->Preview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tpr.isVisible(); }, 10000));
    ASSERT_EQ(tpr.Grid().Size(), 3u);
    // The slot of row 0 identifies the waiting session, so the test can tell when the program lets
    // it go.
    const uint64_t slot = tpr.Grid().Rows()[0].slot;
    c.Close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !program.Preview().Waiting(slot); }, 10000));
    // Its rows are inert: marked for deletion and applied, nothing is deleted.
    EXPECT_EQ(tpr.GridView()->model()->index(0, 4).data(Qt::ForegroundRole).value<QColor>(),
              QColor(Qt::gray));
    for (int row = 0; row < 3; ++row) Click(tpr.GridView(), row, kColDel);
    QTest::mouseClick(tpr.findChild<QPushButton*>("ApplyButton"), Qt::LeftButton);
    // Waits until the proxy has no connection left, so the Dovecot count below is read after the
    // apply had its chance to act.
    EXPECT_TRUE(QTest::qWaitFor([&] { return program.Server().ConnectionCount() == 0; }, 10000));
    EXPECT_EQ(DovecotCount("erin"), 3);
    EXPECT_FALSE(program.Preview().Pending());
}

}  // namespace
}  // namespace obx
