// The desktop app as it runs, every window made, checked against the shipped languages.
#include <gtest/gtest.h>

#include <QApplication>

#include "app/ui/desktop_app.h"
#include "config/language_file.h"
#include "config/settings_store.h"
#include "config/ui/language_window.h"
#include "core/proxy_session.h"
#include "core/service_timers.h"
#include "core/tmf.h"
#include "eventlog/event_log.h"
#include "platform/label_texts.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/window_port.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"

namespace obx {
namespace {

class DesktopAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            FileRegistry reg(UserHiveFile());
            reg.WriteString(kSettingsKey, "Binding", "127.0.0.1:0");
            reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());
            reg.Flush();
        }
        SetWindowPort(&gui.Port());
        SetMainState(&tmf);
        tmf.FormCreate();
        log = std::make_unique<EventLog>(tmf.DataRoot(), tmf.Sets().LOGVIEW);
        SetEventLog(log.get());
        gui.Start(tmf, services, *log, [] {});
    }
    void TearDown() override {
        gui.Close();
        services.Stop();
        tmf.FormCloseQuery();
        SetEventLog(nullptr);
        SetMainState(nullptr);
        SetWindowPort(nullptr);
        SetLabelTexts({});
    }
    test::TempEnv env;
    ProxySession events;
    TMF tmf{events};
    ServiceTimers services{tmf, [this] { SaveSets(tmf.Sets()); }};
    std::unique_ptr<EventLog> log;
    DesktopApp gui;  // gone first: its windows hold the others
};

std::vector<LangLine> Shipped(const char* name) {
    const std::string bytes = test::ReadFile(std::filesystem::path(ResourceFolder()) / "langs" / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return ParseLanguageFile(bytes);
}

TEST_F(DesktopAppTest, ShippedLanguagesCoverEveryWindowAndEveryMessageTemplate) {
    const QList<QWidget*> windows = ApplicationWindows();
    EXPECT_GE(windows.size(), 8);
    for (const char* file : {"english.lng", "russian.lng", "default.lng"}) {
        SCOPED_TRACE(file);
        const auto lines = Shipped(file);
        const QStringList missing = UncoveredTexts(lines, windows);
        EXPECT_TRUE(missing.isEmpty()) << missing.join(QLatin1Char('\n')).toStdString()
                                       << "\nto add:\n" << MissingEntries(lines, windows);
        const LabelTextMap texts = LabelTextsOf(lines);
        for (const LabelTemplate& t : LabelTemplates()) {
            EXPECT_TRUE(texts.count({t.window, t.component})) << t.window << "/" << t.component;
        }
    }
}

TEST_F(DesktopAppTest, RussianReachesTheWindowsAndTheMessages) {
    ApplyLanguageLines(Shipped("russian.lng"), ApplicationWindows());
    SetLabelTexts(LabelTextsOf(Shipped("russian.lng")));
    EXPECT_NE(LabelText("MF", "LGet"), "Get %d messages from %s");
    for (QWidget* w : ApplicationWindows()) {
        if (w->objectName() == QStringLiteral("ST")) {
            EXPECT_NE(w->windowTitle(), QStringLiteral("Ombrix Settings"));
        }
    }
    test::PauseForShot();
}

}  // namespace
}  // namespace obx
