/*
 * Checks ParseBinding against a table of binding texts. Show renders each result as bracketed
 * address and port pairs, so a whole parse compares as one string and an empty result as "".
 */
#include "core/binding.h"

#include <gtest/gtest.h>

namespace obx {
namespace {

std::string Show(const std::vector<Pop3Binding>& b) {
    std::string out;
    for (const auto& x : b) out += "[" + x.address + "|" + std::to_string(x.port) + "]";
    return out;
}

TEST(ParseBinding, EveryLineRule) {
    const struct {
        const char* binding;
        const char* expected;
    } cases[] = {
        {"127.0.0.1:110", "[127.0.0.1|110]"},
        {"127.0.0.1:110\r\n192.168.1.5:1110\r\n", "[127.0.0.1|110][192.168.1.5|1110]"},
        {"127.0.0.1:110\n\n10.0.0.1:2110\r10.0.0.2:3110",
         "[127.0.0.1|110][10.0.0.1|2110][10.0.0.2|3110]"},
        {"127.0.0.1:pop3\r\n127.0.0.1:1110", "[127.0.0.1|1110]"},
        {":110", "[|110]"},
        {"1110", "[|1110]"},
        {"127.0.0.1", ""},
        {"127.0.0.1:", ""},
        {"a:1:2", ""},
        {"", ""},
        {"[::1]:1110\r\n127.0.0.1:1110", "[::1|1110][127.0.0.1|1110]"},
        {"[fd00::5]:pop3", ""},
        {"[::1", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.binding);
        EXPECT_EQ(Show(ParseBinding(k.binding)), k.expected);
    }
}

}  // namespace
}  // namespace obx
