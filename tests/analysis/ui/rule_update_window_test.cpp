// The rule-update window against the stand-in service (tests/peers/mailpeers.py), the
// update run on a thread of its own as the program's service thread runs it.
#include "analysis/ui/rule_update_window.h"

#include <thread>

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "platform/net/curl_http_client.h"
#include "platform/ui/dialogs.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"

namespace obx {
namespace {

// The marker that ends every complete service answer.
const char* const kEnd = "<<<ENDOFRULES>>>";

class StandInService {
public:
    // Listening on port 0 lets the system pick a free port, which is released for the script to
    // bind. Connection attempts are retried up to 100 times, each waiting up to 100 ms plus a 50
    // ms pause, and the constructor returns at the first success.
    StandInService() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port_ = probe.serverPort();
        probe.close();
        const QString script = QString::fromStdString((test::TestData() / ".." / "peers" / "mailpeers.py").string());
        // An empty script is in place before the process starts.
        Script("[]");
        process_.start(QStringLiteral("/usr/bin/python3"),
                       {script, QStringLiteral("service"), QString::number(port_), dir_.path()});
        for (int i = 0; i < 100; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, port_);
            if (s.waitForConnected(100))
                return;
            QTest::qWait(50);
        }
    }
    // Asks the process to end, and kills it if it has not finished within 5 s.
    ~StandInService() {
        process_.terminate();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    // Replaces the whole script.json with the given JSON text.
    void Script(const std::string& json) {
        QFile f(dir_.path() + QStringLiteral("/script.json"));
        f.open(QIODevice::WriteOnly);
        f.write(json.c_str());
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
};

// Wraps an answer body as {"body": "..."}, escaping CR, LF, tab, quote and backslash. "-BUSY\r\n"
// becomes {"body": "-BUSY\\r\\n"}.
std::string Answer(const std::string& body) {
    std::string escaped;
    for (char c : body) {
        if (c == '\r')
            escaped += "\\r";
        else if (c == '\n')
            escaped += "\\n";
        else if (c == '\t')
            escaped += "\\t";
        else if (c == '"' || c == '\\')
            escaped += std::string("\\") + c;
        else
            escaped += c;
    }
    return "{\"body\": \"" + escaped + "\"}";
}

class RuleUpdateWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(env.dataHome() / "OBX");
        sets.HTTPTimeOut = 10000;
        sets.ServerLastUpdate = "41";
        ServiceEnv e;
        e.lists = &lists;
        e.dataRoot = [this] { return env.dataHome(); };
        e.sets = [this] { return sets; };
        e.changeSets = [this](const std::function<void(Settings&)>& c) { c(sets); };
        e.saveSets = [] {};
        e.serviceUrl = service.Url();
        updater = std::make_unique<RuleUpdater>(e, http);
        RuleUpdateHooks hooks;
        // Both hooks run URule on the worker thread. updateAll first sets the stamp to "0", so the
        // request asks for every rule.
        hooks.updateNow = [this] { RunOnWorker(); };
        hooks.updateAll = [this] {
            sets.ServerLastUpdate = "0";
            RunOnWorker();
        };
        hooks.serviceSet = [this] { return serviceSet; };
        window = std::make_unique<RuleUpdateWindow>(hooks);
        updater->SetView(&window->View());
    }
    void TearDown() override {
        if (worker.joinable())
            worker.join();
    }
    // The previous worker is joined first, so at most one update runs at a time and the thread
    // object can be reused.
    void RunOnWorker() {
        if (worker.joinable())
            worker.join();
        worker = std::thread([this] { updater->URule(); });
    }
    // Reads the kind stored as UserRole data in column 0 of each row.
    std::vector<int> Kinds() {
        std::vector<int> out;
        for (int r = 0; r < window->Rows().rowCount(); ++r)
            out.push_back(window->Rows().item(r, 0)->data(Qt::UserRole).toInt());
        return out;
    }
    void WaitForUpdate() {
        // Waits up to 5 s for a worker to exist, since the window starts it from a timer. After
        // the join, it pauses 50 ms so rows posted to the GUI thread arrive.
        QTRY_VERIFY_WITH_TIMEOUT(worker.joinable(), 5000);
        worker.join();
        QTest::qWait(50);  // the posted rows
    }
    test::TempEnv env;
    StandInService service;
    ListStore lists;
    Settings sets;
    bool serviceSet = true;
    CurlHttpClient http;
    std::unique_ptr<RuleUpdater> updater;
    std::unique_ptr<RuleUpdateWindow> window;
    std::thread worker;
};

TEST_F(RuleUpdateWindowTest, BusyTwiceThenSuccessThenNoNewRules) {
    const std::string busy = Answer(std::string("-BUSY\r\n") + kEnd + "\r\n");
    service.Script("[" + busy + "," + busy + "]");
    window->Open();  // the start timer runs the update a second later
    EXPECT_TRUE(window->StartTimerActive());
    WaitForUpdate();
    // The busy row (kind 6) ends the run after two busy answers and is drawn bold on red; other
    // rows stay plain on white.
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 3, 4, 3, 4, 6}));
    QStandardItem* red = window->Rows().item(5, 3);
    EXPECT_EQ(red->text(), "Server is busy or failed");
    EXPECT_EQ(red->background().color(), QColor(0xFF, 0x88, 0x88));
    EXPECT_TRUE(red->font().bold());
    EXPECT_FALSE(window->Rows().item(0, 3)->font().bold());
    EXPECT_EQ(window->Rows().item(0, 3)->background().color(), QColor(Qt::white));

    service.Script("[" + Answer(std::string("+OK\r\nx\r\ny\r\n2026-12-13\r\nR:Rnew=x\t2\t0000-00-00\r\n") +
                                "E:e1=a@b.test\t0000-00-00\r\n" + kEnd + "\r\n") + "]");
    RecordingDialogs dialogs;
    SetDialogs(&dialogs);
    dialogs.answers = {MsgAnswer::Yes};
    window->findChild<QPushButton*>("UpdateAll")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Are your sure?");
    WaitForUpdate();
    // The rows were cleared before this run, so only the success sequence shows, with the count
    // row in green.
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 3, 4, 2, 7}));
    EXPECT_EQ(window->Rows().item(3, 3)->text(), "Received 2 new rule(s)");
    EXPECT_EQ(window->Rows().item(3, 3)->background().color(), QColor(0xC0, 0xDC, 0xC0));
    EXPECT_EQ(window->Status(), "Received 2 new rule(s)");
    EXPECT_EQ(sets.ServerLastUpdate, "2026-12-13");
    test::PauseForShot();

    service.Script("[" + Answer(std::string("+OK\r\nx\r\ny\r\n2026-12-14\r\n") + kEnd + "\r\n") + "]");
    // A timer-driven run whose answer has no entries shows only rows 1, 3, 4.
    window->Timer1Timer();
    WaitForUpdate();
    EXPECT_EQ(Kinds(), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(window->Status(), "No new rules");
}

// With no service address, Open starts no timer, UpdateAll asks nothing, and no worker exists
// after the 1 s start delay.
TEST_F(RuleUpdateWindowTest, WithoutAServiceAddressTheWindowSaysSoAndAsksNothing) {
    serviceSet = false;
    window->Open();
    EXPECT_FALSE(window->StartTimerActive());
    EXPECT_TRUE(window->Status().contains("OBX_SERVICE_URL"));
    RecordingDialogs dialogs;
    SetDialogs(&dialogs);
    window->UpdateAllClick();
    EXPECT_TRUE(dialogs.boxes.empty());
    QTest::qWait(1200);
    EXPECT_FALSE(worker.joinable());
    EXPECT_EQ(window->Rows().rowCount(), 0);
}

}  // namespace
}  // namespace obx
