#include "config/settings_choices.h"

#include <gtest/gtest.h>

namespace obx {
namespace {

TEST(SettingsChoices, ServicesListGivesOnePortEntryPerTcpPortInItsOrder) {
    const std::string services =
        "# comment line\n"
        "pop3\t\t110/tcp\t\tpop-3\t\t# POP version 3\n"
        "pop3\t\t110/udp\n"
        "smtp\t\t25/tcp\t\tmail\n"
        "kpop\t\t1109/tcp\n"
        "pop3s\t\t995/tcp\n"
        "spop\t\t110/tcp\n"
        "broken\t\tx/tcp\n"
        "toolarge\t99999/tcp\n"
        "udponly\t\t53/udp\n";
    std::vector<std::string> entries;
    for (const ServicePort& p : ReadServices(services)) entries.push_back(PortDescription(p.port, p.names));
    EXPECT_EQ(entries, (std::vector<std::string>{"110: pop3,spop", "25: smtp", "1109: kpop", "995: pop3s"}));
    EXPECT_EQ(PortDescription(4000, {}), "");
}

TEST(SettingsChoices, AddButtonEntries) {
    const struct {
        const char* address;
        const char* port;
        const char* entry;
    } cases[] = {
        {"127.0.0.1", "110: pop3,spop", "127.0.0.1:110"},
        {"127.0.0.1", "1110", "127.0.0.1:1110"},
        {"::1", "110: pop3", "[::1]:110"},
        {"[fd00::5]", "995", "[fd00::5]:995"},
        {"10.0.0.1", "abc", "10.0.0.1:abc"},  // a port typed by hand is not checked
        {"", "110", ""},
        {"127.0.0.1", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.port);
        EXPECT_EQ(BindingEntry(c.address, c.port), c.entry);
    }
}

TEST(SettingsChoices, AddingKeepsOneOfEachEntryAndPutsNewOnesOnTop) {
    std::vector<std::string> list = {"127.0.0.1:1110"};
    EXPECT_TRUE(AddBindingEntry(list, "127.0.0.1:110"));
    EXPECT_FALSE(AddBindingEntry(list, "127.0.0.1:110"));
    EXPECT_TRUE(AddBindingEntry(list, "[FD00::5]:110"));
    EXPECT_FALSE(AddBindingEntry(list, "[fd00::5]:110"));
    EXPECT_EQ(list, (std::vector<std::string>{"[FD00::5]:110", "127.0.0.1:110", "127.0.0.1:1110"}));
    EXPECT_EQ(JoinBindingLines(BindingLines("a:1\r\nb:2\r\n")), "a:1\r\nb:2\r\n");
    EXPECT_EQ(JoinBindingLines(BindingLines("a:1\nb:2")), "a:1\r\nb:2\r\n");
}

}  // namespace
}  // namespace obx
