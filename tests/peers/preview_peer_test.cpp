// Sessions that wait at login for the preview window, against a real Dovecot. Started by
// test_preview.py, which runs Dovecot and passes its plain port in OBX_DOVECOT_PORT; alice
// and bob each have three messages. The window is a test port that answers the way a
// person at the preview window would, from a thread of its own.

#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "config/settings_store.h"
#include "core/proxy_session.h"
#include "core/session/upstream_session.h"
#include "core/program_state.h"
#include "review/preview_board.h"
#include "platform/net/pop3_client.h"
#include "platform/net/pop3_server.h"
#include "platform/registry.h"
#include "platform/window_port.h"
#include "dovecot_env.h"
#include "line_client.h"
#include "support/temp_env.h"

namespace obx {
namespace {

using namespace std::chrono_literals;
using test::Client;
using test::DovecotCount;
using test::DovecotPort;

// The preview window as a test sees it: each batch goes to `act` on a thread of its own.
struct AnsweringPort : WindowPort {
    std::mutex mutex;
    std::vector<PreviewBatch> batches;
    std::function<void(PreviewBatch)> act;
    std::vector<std::future<void>> running;

    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    void AddLogRow(const LogRow&) override {}
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons) override { return MsgAnswer::No; }
    bool AppendBox(const PreviewBatch& batch) override {
        std::lock_guard lock(mutex);
        batches.push_back(batch);
        running.push_back(std::async(std::launch::async, act, batch));
        return true;
    }
    size_t Count() {
        std::lock_guard lock(mutex);
        return batches.size();
    }
};

// Passes every message as new mail from a stranger, as the check would for an empty white
// list, without judging anything.
int PassEverything(UpstreamSession& s) {
    int n = 0;
    for (MailRecord& r : s.Box.Records()) {
        s.LoadHeader(r.number).Subject = "!!!";
        r.state = MessageState::Passed;
        ++n;
    }
    return n;
}

class PreviewWait : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(DovecotPort(), 0) << "OBX_DOVECOT_PORT not set";
        {
            FileRegistry reg(UserHiveFile());  // holds the hive until it goes
            reg.WriteString(kSettingsKey, "Binding", "127.0.0.1:0");
            reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());
            reg.WriteString(kSettingsKey, "LogSeparator", "~~");
            reg.WriteBool(kSettingsKey, "PreviewMessages", true);
            reg.WriteBool(kSettingsKey, "UpdateBeforeEveryTime", true);
            reg.Flush();
        }
        SetWindowPort(&port);
        events.SetHooks(LoginHooks{nullptr, PassEverything});
        events.SetPreviewKeepAlive(200ms);
        SetMainState(&program);
        program.FormCreate();
        ASSERT_TRUE(program.Server().Active());
        proxyPort = program.Server().BoundPorts().at(0);
    }
    void TearDown() override {
        program.FormCloseQuery();
        SetMainState(nullptr);
        SetWindowPort(nullptr);
    }
    std::string Login(Client& c, const std::string& user, const std::string& pass) {
        c.Send("USER " + user + "~~127.0.0.1:" + std::to_string(DovecotPort()));
        c.Line();
        return c.Ask("PASS " + pass);
    }

    test::TempEnv env;
    AnsweringPort port;
    ProxySession events;
    ProgramState program{events};
    int proxyPort = 0;
};

TEST_F(PreviewWait, TheWindowsVerdictsAreCarriedOutByTheWaitingSession) {
    std::promise<std::optional<Lines>> top;
    std::promise<std::vector<int>> deleted;
    port.act = [&](PreviewBatch batch) {
        PreviewBoard& board = program.Preview();
        ASSERT_EQ(batch.messages.size(), 3u);
        // "Preview" on the second row, then "Apply" with the first marked for deletion.
        std::promise<std::optional<Lines>> got;
        ASSERT_TRUE(board.RequestTop(batch.slot, batch.messages[1].number, 15,
                                     [&](std::optional<Lines> r) { got.set_value(r); }));
        top.set_value(got.get_future().get());
        std::this_thread::sleep_for(500ms);  // the user takes a while: NOOPs keep it alive
        ASSERT_TRUE(board.RequestDelete(batch.slot, {batch.messages[0].number},
                                        [&](std::vector<int> d) { deleted.set_value(d); }));
        board.ReleaseAll();
    };

    Client client(proxyPort);
    EXPECT_EQ(Login(client, "alice", "secret1"), "+OK Login OK");
    ASSERT_EQ(port.Count(), 1u);
    const PreviewBatch batch = port.batches[0];
    EXPECT_EQ(batch.account, "alice");
    EXPECT_FALSE(batch.messages[0].header.empty());
    EXPECT_FALSE(batch.messages[0].id.empty());

    const auto reply = top.get_future().get();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->front().substr(0, 3), "+OK");
    EXPECT_EQ(reply->back(), ".");
    EXPECT_EQ(deleted.get_future().get(), std::vector<int>{batch.messages[0].number});

    // The client sees what is left, renumbered, and the deletion happens at QUIT.
    EXPECT_EQ(client.Ask("STAT").substr(0, 5), "+OK 2");
    client.Send("UIDL");
    EXPECT_EQ(client.Line().substr(0, 3), "+OK");
    const Lines ids = client.Data();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], "1 " + batch.messages[1].id);
    EXPECT_EQ(ids[1], "2 " + batch.messages[2].id);
    EXPECT_EQ(client.Ask("QUIT").substr(0, 3), "+OK");
    for (auto& f : port.running) f.get();
    EXPECT_EQ(DovecotCount("alice", "secret1"), 2);
}

TEST_F(PreviewWait, AClientThatLeavesEndsItsWaitAndNothingIsDeleted) {
    port.act = [](PreviewBatch) {};  // nobody at the window
    {
        Client client(proxyPort);
        client.Send("USER bob~~127.0.0.1:" + std::to_string(DovecotPort()));
        client.Line();
        client.Send("PASS secret2");
        for (int i = 0; i < 200 && port.Count() == 0; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(port.Count(), 1u);
        EXPECT_TRUE(program.Preview().Pending());
        const uint64_t slot = port.batches[0].slot;
        // The window marks a message for deletion just as the client goes.
        client.Close();
        for (int i = 0; i < 200 && program.Preview().Waiting(slot); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(program.Preview().Waiting(slot));
        EXPECT_FALSE(program.Preview().RequestDelete(slot, {1}, [](std::vector<int>) {}));
    }
    for (int i = 0; i < 200 && program.Server().ConnectionCount() > 0; ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(program.Server().ConnectionCount(), 0u);
    EXPECT_EQ(DovecotCount("bob", "secret2"), 3);
}

}  // namespace
}  // namespace obx

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
