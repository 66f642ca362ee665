#include <gtest/gtest.h>

#include "core/proxy_session.h"

namespace obx {
namespace {

struct SplitCase {
    const char* name;
    const char* user;
    const char* separator;
    const char* login;
    const char* host;
    int port;
    bool portValid;
};

const SplitCase kCases[] = {
    {"plain", "alice~~mail.example.test", "~~", "alice", "mail.example.test", 110, true},
    {"port", "alice~~mail.example.test:995", "~~", "alice", "mail.example.test", 995, true},
    {"other separator", "alice#mail.example.test", "#", "alice", "mail.example.test", 110, true},
    {"separator twice", "al~~ice~~host", "~~", "al", "ice~~host", 110, true},
    {"no separator", "alice", "~~", "", "alice", 110, true},
    {"port not a number", "alice~~host:pop", "~~", "alice", "host", 110, false},
    {"empty port", "alice~~host:", "~~", "alice", "host", 110, false},
    {"port out of range", "alice~~host:70000", "~~", "alice", "host", 110, false},
    {"second colon stays out of the host", "a~~h:110:5", "~~", "a", "h", 110, false},
    {"login with at sign", "a@b.test~~127.0.0.1:11110", "~~", "a@b.test", "127.0.0.1", 11110, true},
};

TEST(SplitLogin, Table) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const LoginParts p = SplitLogin(c.user, c.separator);
        EXPECT_EQ(p.login, c.login);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.portValid, c.portValid);
        if (c.portValid) {
            EXPECT_EQ(p.port, c.port);
        }
    }
}

TEST(SplitLogin, RestIsCutAt255Characters) {
    const std::string host(300, 'h');
    const LoginParts p = SplitLogin("a~~" + host, "~~");
    EXPECT_EQ(p.host, std::string(255, 'h'));
}

}  // namespace
}  // namespace obx
