/*
 * Checks SplitLogin, which cuts a user text at the first separator into a login and a host with an
 * optional port. It runs a table of cases plus one check of the host length cap.
 */
#include <gtest/gtest.h>

#include "core/proxy_session.h"

namespace obx {
namespace {

// One row per case. hostValid and portInRange default to true, so most rows leave them out.
struct SplitCase {
    const char* name;
    const char* user;
    const char* separator;
    const char* login;
    const char* host;
    int port;
    bool portValid;
    bool hostValid = true;
    bool portInRange = true;
};

// With no separator, the login is empty and the whole text is the host. The port defaults to 110.
// Leading zeros are accepted, so 37 digits still give 995. Zero and values above 65535 are out of
// range, and a second colon makes the port invalid. A bracketed IPv6 address loses its brackets. A
// host with spaces, underscores, control characters, trailing text or nothing at all is kept as
// given but marked invalid.
const SplitCase kCases[] = {
    {"plain", "alice~~mail.example.test", "~~", "alice", "mail.example.test", 110, true},
    {"port", "alice~~mail.example.test:995", "~~", "alice", "mail.example.test", 995, true},
    {"other separator", "alice#mail.example.test", "#", "alice", "mail.example.test", 110, true},
    {"separator twice", "al~~ice~~host", "~~", "al", "ice~~host", 110, true, false},
    {"no separator", "alice", "~~", "", "alice", 110, true},
    {"port not a number", "alice~~host:pop", "~~", "alice", "host", 110, false},
    {"empty port", "alice~~host:", "~~", "alice", "host", 110, false},
    {"port out of range", "alice~~host:70000", "~~", "alice", "host", 110, true, true, false},
    {"port far out of range", "alice~~host:99999999", "~~", "alice", "host", 110, true, true, false},
    {"port zero", "alice~~host:0", "~~", "alice", "host", 110, true, true, false},
    {"port of many digits", "a~~h:00000000000000000000000000000000995", "~~", "a", "h", 995, true},
    {"second colon stays out of the host", "a~~h:110:5", "~~", "a", "h", 110, false},
    {"login with at sign", "a@b.test~~127.0.0.1:11110", "~~", "a@b.test", "127.0.0.1", 11110, true},
    {"IPv6 address in brackets", "a~~[::1]:995", "~~", "a", "::1", 995, true},
    {"IPv6 address without port", "a~~[2001:db8::1]", "~~", "a", "2001:db8::1", 110, true},
    {"IPv6 address with a bad port", "a~~[::1]:x", "~~", "a", "::1", 110, false},
    {"text after the bracket", "a~~[::1]x", "~~", "a", "::1", 110, true, false},
    {"no closing bracket", "a~~[::1", "~~", "a", "::1", 110, true, false},
    {"a name in brackets", "a~~[host]", "~~", "a", "host", 110, true, false},
    {"words after the host", "a~~127.0.0.1 -- NOTICE your mail password expired", "~~", "a",
     "127.0.0.1 -- NOTICE your mail password expired", 110, true, false},
    {"escape sequence", "a~~host\x1b[2J", "~~", "a", "host\x1b[2J", 110, true, false},
    {"line break", "a~~host\r\nforged", "~~", "a", "host\r\nforged", 110, true, false},
    {"underscore", "a~~mail_host", "~~", "a", "mail_host", 110, true, false},
    {"empty host", "a~~", "~~", "a", "", 110, true, false},
    {"empty host before a port", "a~~:110", "~~", "a", "", 110, true, false},
};

TEST(SplitLogin, Table) {
    for (const SplitCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const LoginParts p = SplitLogin(c.user, c.separator);
        EXPECT_EQ(p.login, c.login);
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.portValid, c.portValid);
        EXPECT_EQ(p.hostValid, c.hostValid);
        EXPECT_EQ(p.portInRange, c.portInRange);
        // The port is compared only when it parsed and is in range, because otherwise its value is
        // not defined by these cases.
        if (c.portValid && c.portInRange) {
            EXPECT_EQ(p.port, c.port);
        }
    }
}

// The rest after the separator is cut to 255 characters: 300 'h' give 255.
TEST(SplitLogin, RestIsCutAt255Characters) {
    const std::string host(300, 'h');
    const LoginParts p = SplitLogin("a~~" + host, "~~");
    EXPECT_EQ(p.host, std::string(255, 'h'));
}

}  // namespace
}  // namespace obx
