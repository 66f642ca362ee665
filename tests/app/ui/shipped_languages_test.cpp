// The desktop app as it runs, every window made, checked against the shipped languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "app/ui/desktop_app.h"
#include "config/language_file.h"
#include "config/settings_store.h"
#include "config/ui/language_window.h"
#include "core/proxy_session.h"
#include "core/service_timers.h"
#include "core/program_state.h"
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
    // The registry file must hold the binding and data folder before FormCreate reads them. The
    // window port, main state and event log are global and are set before the GUI starts.
    void SetUp() override {
        {
            FileRegistry reg(UserHiveFile());
            reg.WriteString(kSettingsKey, "Binding", "127.0.0.1:0");
            reg.WriteString(kSettingsKey, "AppDataFolder", env.dataHome().string());
            reg.Flush();
        }
        SetWindowPort(&gui.Port());
        SetMainState(&program);
        program.FormCreate();
        log = std::make_unique<EventLog>(program.DataRoot(), program.Sets().LOGVIEW);
        SetEventLog(log.get());
        gui.Start(program, services, *log, [] {});
    }
    // Undone in reverse order. The label texts are cleared so a language applied here does not
    // reach later tests.
    void TearDown() override {
        gui.Close();
        services.Stop();
        program.FormCloseQuery();
        SetEventLog(nullptr);
        SetMainState(nullptr);
        SetWindowPort(nullptr);
        SetLabelTexts({});
    }
    test::TempEnv env;
    ProxySession events;
    ProgramState program{events};
    ServiceTimers services{program, [this] { SaveSets(program.Sets()); }};
    std::unique_ptr<EventLog> log;
    DesktopApp gui;  // gone first: its windows hold the others
};

// An empty file is flagged, but parsing still runs, so the test goes on and reports the gaps.
std::vector<LangLine> Shipped(const char* name) {
    const std::string bytes = test::ReadFile(std::filesystem::path(ResourceFolder()) / "langs" / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return ParseLanguageFile(bytes);
}

// Every shipped language must cover every window text and every label template. On failure the
// output lists the uncovered texts and the entries to add.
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

// Frames of one window share control names; each must get its own frame's text, which
// only the "&" steps tell apart.
QString TextAt(const QList<QWidget*>& windows, const QString& window, const QStringList& path) {
    // Each path step searches below the object found by the previous step, and a missing step
    // leaves nullptr for the rest. The result is the text of a label or button, or a marker naming
    // the missing path or window.
    for (QWidget* w : windows) {
        if (w->objectName() != window)
            continue;
        QObject* at = w;
        for (const QString& name : path) {
            at = at ? at->findChild<QObject*>(name) : nullptr;
        }
        if (auto* label = qobject_cast<QLabel*>(at))
            return label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(at))
            return button->text();
        return QStringLiteral("(no %1)").arg(path.join(QLatin1Char('/')));
    }
    return QStringLiteral("(no window %1)").arg(window);
}

TEST_F(DesktopAppTest, ShippedLanguagesReachEachFrameOfTheWizardAndTheAccountsWindow) {
    struct Case {
        const char* file;
        const char* window;
        QStringList path;
        const char* utf8;
    };
    const Case cases[] = {
        {"english.lng", "TWZ", {"SelectClient", "EnumAcc1", "RzBitBtn1"}, "How to set up other mail clients by hand"},
        {"english.lng", "TWZ", {"SelectClient", "WW1", "RzBitBtn1"}, "Delete"},
        {"english.lng", "TWZ", {"SelectClient", "WW1", "LPleaseCheck"},
         "Please choose the addresses that Ombrix will always let through"},
        {"russian.lng", "TWZ", {"SelectClient", "EnumAcc1", "LAttention"},
         "Внимание!!! После автоконфигурации учетных записей\nВы должны перезапустить почтовый клиент"},
        {"russian.lng", "TWZ", {"SelectClient", "WW1", "RzBitBtn1"}, "Удалить"},
        {"russian.lng", "TWZ", {"NextStep"}, "Далее >>"},
        {"russian.lng", "TACFG", {"TAcfgOE", "LIdents"}, "Удостоверения:"},
        {"russian.lng", "TACFG", {"TAcfgIM", "LIdents"}, "Удостоверения:"},
        {"russian.lng", "TACFG", {"TAcfgOU", "LHeading"}, "Microsoft\nOutlook 2000"},
        {"russian.lng", "TER", {"LLevel"}, "Уровень (правило действует начиная с этого уровня фильтрации):"},
    };
    const QList<QWidget*> windows = ApplicationWindows();
    // Each case applies its own file first, so the text checked comes from that language and not
    // from an earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.window + "/" + c.path.join(QLatin1Char('/')).toStdString());
        ApplyLanguageLines(Shipped(c.file), windows);
        EXPECT_EQ(TextAt(windows, QString::fromLatin1(c.window), c.path).toStdString(), c.utf8);
    }
}

// Once Russian is applied, both a message template and the ST window title differ from their
// English texts.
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
