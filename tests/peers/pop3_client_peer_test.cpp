// The upstream POP3 client against a real Dovecot and a scripted server. Started by
// test_pop3_client.py, which runs both servers and passes their addresses:
//   OBX_DOVECOT_PORT   plain listener (127.0.0.1 offers STLS, 127.0.0.3 has no TLS)
//   OBX_DOVECOT_POP3S  address of the POP3S listener on port 995
//   OBX_FAKE_PORT      the scripted server (fake_pop3.py)
//   OBX_MAILBOX_PORT   the scripted mailbox (fake_pop3.Mailbox, user "box", password "pw"):
//                      TOP of message 1 sends a 2 MiB header line, of 2 header lines
//                      without end, of 3 a line every 50 ms without end; 4 is plain
//   OBX_EXPECT_DIR     N.wire: alice's message N as RETR sends it, "." line included
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>

#include <QCoreApplication>
#include <gtest/gtest.h>

#include "platform/net/pop3_client.h"
#include "platform/text_file.h"

namespace obx {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
int DovecotPort() {
    return std::atoi(Env("OBX_DOVECOT_PORT").c_str());
}
int FakePort() {
    return std::atoi(Env("OBX_FAKE_PORT").c_str());
}

std::string Wire(int n) {
    return ReadFileBytes(Env("OBX_EXPECT_DIR") + "/" + std::to_string(n) + ".wire").value_or("");
}

void Prepare(Pop3Client& c, const std::string& host, int port, const std::string& user = "alice",
             const std::string& pass = "secret1") {
    c.Host = host;
    c.Port = port;
    c.Username = user;
    c.Password = pass;
    c.SetTimeout(10000);
}

std::string Retr(Pop3Client& c, int n) {
    EXPECT_EQ(c.SendCmd("RETR " + std::to_string(n)), "+OK");
    std::string got;
    c.RelayData([&](std::string_view chunk) { got.append(chunk); });
    return got;
}

struct Mode {
    const char* name;
    std::string host;
    int port;
    bool encrypted;
};

class TrustedModes : public ::testing::TestWithParam<Mode> {};

TEST_P(TrustedModes, ReadsTheWholeMailboxByteExact) {
    const Mode& m = GetParam();
    Pop3Client c;
    Prepare(c, m.host, m.port);
    ASSERT_NO_THROW(c.Connect()) << c.TlsError();
    EXPECT_TRUE(c.Connected());
    EXPECT_EQ(c.Encrypted(), m.encrypted);

    const Lines list = c.ListListing();
    ASSERT_EQ(list.size(), 3u);
    long long total = 0;
    for (const std::string& line : list) total += std::stoll(line.substr(line.find(' ') + 1));
    EXPECT_EQ(c.RetrieveMailBoxSize(), total);
    const Lines uidl = c.UidlListing();
    ASSERT_EQ(uidl.size(), 3u);
    EXPECT_EQ(uidl[0].substr(0, 2), "1 ");

    const Lines header = c.RetrieveHeader(1);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header[0], "Subject: first");
    for (const std::string& line : header) EXPECT_FALSE(line.empty());

    // Dovecot takes commands ahead in every mode (after STLS it is asked again). The
    // answers come in order; a refusal among them spoils none of the others.
    EXPECT_TRUE(c.Pipelining());
    c.SendTops({1, 9, 2, 3});
    EXPECT_EQ(c.ReadHeader(), header);
    EXPECT_THROW(c.ReadHeader(), Pop3Error);
    EXPECT_TRUE(c.Live());
    Lines third;
    for (const int n : {2, 3}) {
        const Lines h = c.ReadHeader();
        ASSERT_FALSE(h.empty());
        EXPECT_EQ(h.front().substr(0, 9), "Subject: ");
        third = h;
    }
    // As one block per header: the same lines, each CR LF ended.
    c.SendTops({1, 9, 3});
    EXPECT_EQ(c.ReadHeaderBlock(), JoinLinesCrLf(header));
    EXPECT_THROW(c.ReadHeaderBlock(), Pop3Error);
    EXPECT_EQ(c.ReadHeaderBlock(), JoinLinesCrLf(third));

    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Retr(c, n), Wire(n));
    }
    // The connection stays usable after a relayed message.
    EXPECT_EQ(c.SendCmd("NOOP"), "+OK");
    c.Disconnect();
    EXPECT_FALSE(c.Connected());
}

INSTANTIATE_TEST_SUITE_P(Dovecot, TrustedModes,
                         ::testing::Values(Mode{"plain", "127.0.0.3", DovecotPort(), false},
                                           Mode{"stls", "127.0.0.1", DovecotPort(), true},
                                           Mode{"pop3s", Env("OBX_DOVECOT_POP3S"), 995, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrustedClient, WrongPasswordKeepsTheServersReply) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", DovecotPort(), "alice", "wrong");
    EXPECT_THROW(c.Connect(), Pop3Error);
    EXPECT_FALSE(c.Connected());
    EXPECT_EQ(c.LastCmdResult.Code, "-ERR");
    EXPECT_EQ(c.LastCmdResult.NumericCode, 2);
    EXPECT_TRUE(c.TlsError().empty());
}

TEST(TrustedClient, UnreachableServerLeavesNoReply) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", 1);  // nothing listens on port 1
    EXPECT_THROW(c.Connect(), Pop3Error);
    EXPECT_EQ(c.LastCmdResult.NumericCode, 0);
}

TEST(TrustedClient, HostNameNotInCertificateFails) {
    Pop3Client c;
    Prepare(c, "127.0.0.2", DovecotPort());
    EXPECT_THROW(c.Connect(), Pop3Error);
    EXPECT_FALSE(c.TlsError().empty());
    EXPECT_FALSE(c.Connected());
}

TEST(TrustedClient, DeleTakesEffectAtQuit) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", DovecotPort(), "bob", "secret2");
    ASSERT_NO_THROW(c.Connect());
    ASSERT_EQ(c.ListListing().size(), 2u);
    c.Dele(1);
    EXPECT_THROW(c.Dele(1), Pop3Error);  // already marked
    c.Disconnect();
    ASSERT_NO_THROW(c.Connect());
    EXPECT_EQ(c.ListListing().size(), 1u);
    c.Disconnect();
}

TEST(ScriptedServer, SilentServerTimesOut) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", FakePort(), "silent");
    c.SetTimeout(300);
    EXPECT_THROW(c.Connect(), Pop3Error);  // CAPA is never answered
}

TEST(ScriptedServer, EndlessLineIsRefused) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", FakePort(), "longline");
    EXPECT_THROW(c.Connect(), Pop3Error);
}

TEST(ScriptedServer, ClosedByServerReadsAsNotConnected) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", FakePort(), "drop");
    ASSERT_NO_THROW(c.Connect());
    // The close may take a moment to arrive.
    bool up = true;
    for (int i = 0; i < 250 && up; ++i) {
        up = c.Connected();
        if (up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(up);
    EXPECT_THROW(c.SendCmd("NOOP"), Pop3Error);
}

TEST(ScriptedServer, RefusedRetrKeepsTheErrLine) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", FakePort(), "refuse");
    ASSERT_NO_THROW(c.Connect());
    EXPECT_EQ(c.RetrieveMailBoxSize(), 40);
    EXPECT_EQ(c.SendCmd("RETR 1"), "-ERR");
    EXPECT_EQ(c.LastCmdResult.Text.at(0), "No such message");
    EXPECT_EQ(c.SendCmd("NOOP"), "+OK");
}

TEST(ScriptedServer, BareLineFeedsAreRelayedAsCrLf) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", FakePort(), "bare");
    ASSERT_NO_THROW(c.Connect());
    const std::string got = Retr(c, 1);
    EXPECT_EQ(got, "line1\r\nline2\r\n" + std::string(300000, 'y') + "\r\n..dot\r\n.\r\n");
}

size_t Bytes(const Lines& header) {
    size_t n = 0;
    for (const std::string& line : header) n += line.size() + 2;
    return n;
}

TEST(ScriptedMailbox, PoisonHeadersAreCutToWhatFits) {
    for (const int n : {1, 2}) {
        SCOPED_TRACE(n);
        Pop3Client c;
        Prepare(c, "127.0.0.1", std::atoi(Env("OBX_MAILBOX_PORT").c_str()), "box", "pw");
        ASSERT_NO_THROW(c.Connect());
        bool cut = false;
        const Lines header = c.RetrieveHeader(n, &cut);
        EXPECT_TRUE(cut);
        ASSERT_FALSE(header.empty());
        EXPECT_EQ(header[0], "From: poison@example.test");
        EXPECT_LE(Bytes(header), Pop3Client::kMaxHeader);
        EXPECT_GT(Bytes(header), Pop3Client::kMaxHeader - 100);
        // The rest was never read: the connection is gone, the next command needs a new one.
        EXPECT_FALSE(c.Connected());
        ASSERT_NO_THROW(c.Connect());
        c.SendTops({n});
        cut = false;
        EXPECT_EQ(c.ReadHeaderBlock(&cut), JoinLinesCrLf(header));
        EXPECT_TRUE(cut);
    }
}

TEST(ScriptedMailbox, AnAnswerThatTricklesTimesOutAsAWhole) {
    Pop3Client c;
    Prepare(c, "127.0.0.1", std::atoi(Env("OBX_MAILBOX_PORT").c_str()), "box", "pw");
    c.SetTimeout(500);  // each line comes well within it
    ASSERT_NO_THROW(c.Connect());
    EXPECT_THROW(c.RetrieveHeader(3), Pop3Error);
    EXPECT_FALSE(c.Connected());
    // A plain header on a new connection.
    ASSERT_NO_THROW(c.Connect());
    EXPECT_FALSE(c.Pipelining());  // CAPA is refused: one command at a time
    bool cut = true;
    EXPECT_EQ(c.RetrieveHeader(4, &cut), (Lines{"From: a@example.test", "Subject: s"}));
    EXPECT_FALSE(cut);
    EXPECT_TRUE(c.Quit());
}

TEST(Untrusted, SelfSignedCertificateFailsEveryTlsMode) {
    for (const auto& [host, port] : {std::pair<std::string, int>{"127.0.0.1", DovecotPort()},
                                     {Env("OBX_DOVECOT_POP3S"), 995}}) {
        SCOPED_TRACE(port);
        Pop3Client c;
        Prepare(c, host, port);
        EXPECT_THROW(c.Connect(), Pop3Error);
        EXPECT_FALSE(c.TlsError().empty());
        EXPECT_FALSE(c.Connected());
    }
}

}  // namespace
}  // namespace obx

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
