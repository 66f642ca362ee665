/*
 * Checks autostart in a temporary config home. It is off at first; turning it on writes a desktop
 * entry in the autostart folder, quoting a program path that contains a space in the Exec line;
 * turning it off removes it again.
 */
#include "core/ui/autostart.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

TEST(AutostartTest, OffUntilTurnedOnThenAnEntryOfTheDesktopSession) {
    test::TempEnv env;
    EXPECT_FALSE(AutostartEnabled());
    EXPECT_EQ(AutostartFile(), env.configHome() / "autostart" / "obx.desktop");

    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/obx", "Exec=/usr/bin/obx\n"},
        {"/opt/my apps/obx", "Exec=\"/opt/my apps/obx\"\n"},
    };
    // Each entry must begin with the Desktop Entry header and hold Type=Application, and setting
    // it again over an existing entry must succeed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        ASSERT_TRUE(SetAutostart(true, c.program));
        EXPECT_TRUE(AutostartEnabled());
        const std::string entry = test::ReadFile(AutostartFile());
        EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
        EXPECT_NE(entry.find(c.exec), std::string::npos);
        EXPECT_NE(entry.find("Type=Application\n"), std::string::npos);
    }
    ASSERT_TRUE(SetAutostart(false, "/usr/bin/obx"));
    EXPECT_FALSE(AutostartEnabled());
}

}  // namespace
}  // namespace obx
