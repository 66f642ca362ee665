/*
 * Builds and wires the desktop front end: the tray main window, the hint and server-error windows,
 * the splash and the windows opened from the menu, all tied to one ProgramState, ServiceTimers and
 * EventLog. DesktopApp is constructed first. Start then creates each window, fills the MenuWindows
 * openers and installs handlers on the DesktopPort, so that calls from the core reach the windows.
 * Network work such as error reports, rule updates and update checks is posted to the service
 * thread and comes back to the UI thread through queued Qt calls. Close stores the main window's
 * position and closes the port; the destructor runs it again and then detaches the rule-update
 * view and the work-area source.
 */
#include "app/ui/desktop_app.h"

#include <cstdlib>

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>

#include "config/settings_store.h"
#include "analysis/ui/rule_update_window.h"
#include "config/language_file.h"
#include "extras/ui/about_window.h"
#include "extras/ui/exception_dialog.h"
#include "extras/ui/update_window.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "config/ui/language_window.h"
#include "config/ui/settings_window.h"
#include "core/service_timers.h"
#include "core/program_state.h"
#include "core/ui/autostart.h"
#include "core/ui/desktop_port.h"
#include "core/ui/hint_window.h"
#include "core/ui/main_window.h"
#include "core/ui/server_errors.h"
#include "core/ui/splash.h"
#include "eventlog/event_log.h"
#include "eventlog/ui/event_log_window.h"
#include "platform/net/local_addresses.h"
#include "platform/paths.h"
#include "platform/qt/edge_application.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"
#include "check/learned_judge.h"
#include "review/ui/learn_folders_window.h"
#include "review/ui/review_windows.h"
#include "clients/ui/accounts_window.h"
#include "clients/ui/rule_windows.h"
#include "clients/ui/wizard_window.h"

namespace obx {

// A non-empty DISPLAY or WAYLAND_DISPLAY counts as a display. A variable that is set but empty
// does not.
bool DisplayAvailable() {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

// The widget windows need a QApplication; the caller keeps it through its QCoreApplication base.
std::unique_ptr<QCoreApplication> MakeDesktopApplication(int& argc, char** argv) {
    return std::make_unique<EdgeApplication<QApplication>>(argc, argv);
}

// Members are destroyed in reverse declaration order, so language goes first and port goes last.
struct DesktopApp::Impl {
    DesktopPort port;
    std::unique_ptr<EventLogWindow> eventLog;
    std::unique_ptr<ReviewWindows> review;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<HintWindow> hint;
    std::unique_ptr<ServerErrorsWindow> serverErrors;
    std::unique_ptr<SplashWindow> splash;
    // Mail clients: the accounts window, the wizard, the rules builder.
    std::unique_ptr<AccountsWindow> accounts;
    std::unique_ptr<WizardWindow> wizard;
    std::unique_ptr<RulesBuilder> rulesBuilder;
    std::unique_ptr<SettingsWindow> settings;
    std::unique_ptr<LanguageEditor> languageEditor;
    std::unique_ptr<RuleUpdateWindow> ruleUpdate;
    std::unique_ptr<AboutWindow> about;
    std::unique_ptr<LearnFoldersWindow> learnFolders;
    std::unique_ptr<ErrorReporter> errors;
    MenuWindows openers;  // the menu's, for "obx --show"
    std::unique_ptr<UpdateWindow> updateCheck;
    // Set by Start, and used by the destructor to detach the rule-update view. It stays null if
    // Start never ran.
    ServiceTimers* services = nullptr;
    // Made last, so the language reaches every window.
    std::unique_ptr<LanguageWindow> language;
};

DesktopApp::DesktopApp() : impl_(std::make_unique<Impl>()) {
    // First-run shield place: the right and bottom edges of the work area.
    SetWorkAreaSource([]() -> std::optional<WorkArea> {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return std::nullopt;
        const QRect r = screen->availableGeometry();
        // right() and bottom() are the last pixels inside the area, so adding one gives the edge.
        // For example, a 1920 by 1040 area at the origin gives 1920 and 1040.
        return WorkArea{r.right() + 1, r.bottom() + 1};
    });
}

DesktopApp::~DesktopApp() {
    // Close may already have run from the shutdown path; it runs again here in any case.
    Close();
    // The service thread has stopped by now: no update writes to the window any more.
    if (impl_->services)
        impl_->services->Rules().SetView(nullptr);
    // Clears the source set in the constructor, so the lambda is not called after the app is gone.
    SetWorkAreaSource(nullptr);
}

WindowPort& DesktopApp::Port() {
    return impl_->port;
}

void DesktopApp::Start(ProgramState& program, ServiceTimers& services, EventLog& log,
                       std::function<void()> shutdown) {
    // Without this, closing the last window would end the event loop, while the app must keep
    // running behind the tray until shutdown.
    QApplication::setQuitOnLastWindowClosed(false);
    // Uses the theme's icon named obx if there is one, and otherwise the bundled res/state0.png.
    QApplication::setWindowIcon(QIcon::fromTheme(
        QStringLiteral("obx"),
        QIcon(PathToQString(ResourceFolder()) + QStringLiteral("res/state0.png"))));
    // Settings access shared by the windows. get returns a copy from program, change goes through
    // ChangeSets, and save writes the current settings.
    SettingsAccess settings;
    settings.get = [&program] { return program.Sets(); };
    settings.change = [&program](const std::function<void(Settings&)>& change) { program.ChangeSets(change); };
    settings.save = [&program] { SaveSets(program.Sets()); };

    Impl& d = *impl_;
    // Unhandled errors of every thread end in the error report window; nothing is sent
    // until the user says so.
    {
        ErrorReportHooks eh;
        eh.email = [&program] { return program.Sets().Email; };
        eh.serviceSet = [] { return ServiceConfigured(); };
        // The report is posted to the service thread with a 60-second total timeout. done then
        // runs on the UI thread through a queued call with the result. If Post refuses the job,
        // done runs at once with false.
        eh.send = [&services, &program](const std::string& body, std::function<void(bool)> done) {
            const bool posted = services.Post([&services, &program, body, done] {
                HttpOptions options = ServiceHttpOptions(kAgentLibrary);
                ConfigureHTTP(options, program.Sets());
                options.totalTimeoutMs = 60000;
                const bool ok =
                    services.Http().Post(options, ServiceBaseUrl() + kExceptionPath, body).Succeeded();
                QMetaObject::invokeMethod(qApp, [done, ok] { done(ok); }, Qt::QueuedConnection);
            });
            if (!posted)
                done(false);
        };
        d.errors = std::make_unique<ErrorReporter>(std::move(eh));
        // The single shot is tied to the reporter, so it is dropped if the reporter goes away. It
        // fires two seconds later, well after Install has been given the same crash file.
        const std::string crashFile = (program.ObxFolder() / "crash.txt").string();
        QTimer::singleShot(2000, d.errors.get(), [w = d.errors.get(), crashFile] { w->OfferCrashReport(crashFile); });
        d.errors->Install(crashFile);
    }
    d.eventLog = std::make_unique<EventLogWindow>(log, settings);

    // The registry of the menu's windows. A new window is made here like the event log
    // above and plugs in by setting its opener (its item is disabled until then); the
    // preview window also hands the port its handler (d.port.SetPreviewHandler), which
    // is what lets sessions wait for it.
    MenuWindows windows;
    windows.eventLog = [w = d.eventLog.get()] { w->Open(); };

    // Stopped messages, the preview and the two list editors.
    d.review = std::make_unique<ReviewWindows>(
        program, [&services](int ms) { services.ShortenClaimsTimer(ms); });
    QObject::connect(d.review.get(), &ReviewWindows::appTitle,
                     [](const QString& title) { AppTitle::Set(title); });
    windows.stoppedMessages = [w = d.review.get()] { w->OpenStoppedMessages(); };
    windows.whiteList = [w = d.review.get()] { w->OpenWhiteList(); };
    windows.blackList = [w = d.review.get()] { w->OpenBlackList(); };
    d.port.SetPreviewHandler(
        [w = d.review.get()](const PreviewBatch& batch) { w->AppendBox(batch); });

    // Mail-client accounts, the configuration wizard and the user's own rules.
    d.accounts = std::make_unique<AccountsWindow>(UserAccountSources(), settings);
    // The wizard and the rules builder read the obx folder through a callback at each use rather
    // than now. They share the program's lists by pointer.
    d.wizard = std::make_unique<WizardWindow>(UserAccountSources(), settings,
                                              [&program] { return program.ObxFolder(); }, &program.Lists(),
                                              std::make_shared<VCardAddressBook>());
    d.rulesBuilder = std::make_unique<RulesBuilder>([&program] { return program.ObxFolder(); }, &program.Lists());
    windows.accounts = [w = d.accounts.get()] { w->Open(); };
    windows.wizard = [w = d.wizard.get()] { w->Open(); };
    windows.rulesBuilder = [w = d.rulesBuilder.get()] { w->Open(); };
    // The settings dialog: OK saves and runs the set-up again, so the proxy rebinds at once.
    {
        SettingsWindowHooks sh;
        sh.saveLive = [&program] { SaveSets(program.Sets()); };
        sh.rerunSetup = [&program, &d] {
            // FormCreate runs inside RunAtEdge, the same wrapper the shutdown signal uses, and the
            // main window's Setup runs only after FormCreate returns.
            RunAtEdge("settings: set-up", [&] {
                program.FormCreate();
                if (d.main)
                    d.main->Setup();
            });
        };
        sh.bindFailures = [&program] { return program.BindFailures(); };
        // Gives the origin point while the main window does not exist yet.
        sh.shieldPos = [&d] { return d.main ? d.main->pos() : QPoint(); };
        sh.balloons = [&d] {
            return d.main && d.main->TrayAvailable() && QSystemTrayIcon::supportsMessages();
        };
        sh.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
        sh.localAddresses = [] { return LocalIpAddresses(); };
        sh.languages = [&program] {
            QStringList names;
            for (const std::string& n : EnumLangs(LanguageFoldersFor(program.ObxFolder())))
                names << ToQString(n);
            return names;
        };
        // A language that cannot be switched to shows the reason in an error box over the settings
        // dialog and leaves the windows as they are. On success, the language window's FormCreate
        // runs again.
        sh.switchLanguage = [&program, &d](const QString& name) {
            std::string why;
            if (!SwitchLanguage(LanguageFoldersFor(program.ObxFolder()), FromQString(name), why)) {
                CurrentDialogs().MessageBox(d.settings.get(), ToQString(why), MsgKind::Error, MsgButtons::Ok);
                return;
            }
            d.language->FormCreate();
        };
        d.settings = std::make_unique<SettingsWindow>(std::move(sh));
        windows.settings = [w = d.settings.get()] { w->Open(); };
    }
    // "Update rules": the update on the service thread, its progress in the window.
    {
        RuleUpdateHooks rh;
        rh.updateNow = [&services] { services.UpdateRulesNow(); };
        // Setting ServerLastUpdate to "0" before the same update call is the only difference from
        // updateNow.
        rh.updateAll = [&services, &program] {
            program.ChangeSets([](Settings& s) { s.ServerLastUpdate = "0"; });
            services.UpdateRulesNow();
        };
        rh.serviceSet = [] { return ServiceConfigured(); };
        d.ruleUpdate = std::make_unique<RuleUpdateWindow>(std::move(rh));
        // The rule updater on the service thread reports into this window's view. services is kept
        // so the destructor can detach that view.
        services.Rules().SetView(&d.ruleUpdate->View());
        d.services = &services;
        windows.updateRules = [w = d.ruleUpdate.get()] { w->Open(); };
    }
    // "About": the build and the statistics.
    {
        AboutHooks ah;
        ah.settings = settings;
        // Computed at each call from a fresh settings copy and the judge's current snapshot. With
        // no judge or no model, both counts are zero and the first argument is false.
        ah.figures = [&program] {
            const Settings sets = program.Sets();
            AboutFigures f = AboutFiguresOf(sets, program.Lists(), CurrentLocale().decimalSeparator);
            const LearnedJudge* judge = ProcessJudge();
            const auto model = judge ? judge->Snapshot() : nullptr;
            f.judge = JudgeProgress(sets.LearnJudge && model, model ? model->Spam() : 0, model ? model->Ham() : 0,
                                    JudgeModel::kMinEach);
            return f;
        };
        ah.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
        ah.build = BuildText();
        d.about = std::make_unique<AboutWindow>(std::move(ah));
        windows.about = [w = d.about.get()] { w->Open(); };
    }
    // The daily update check: the request on the service thread, the window here.
    {
        UpdateCheckHooks uh;
        uh.settings = settings;
        // d.updateCheck is read when the window calls this, by which time it is set. done runs on
        // the UI thread only while the QPointer still sees the window. The return value is whether
        // Post accepted the job.
        uh.runOffUi = [&services, &d](std::function<std::optional<Announcement>()> check,
                                      std::function<void(std::optional<Announcement>)> done) {
            QPointer<UpdateWindow> w = d.updateCheck.get();
            return services.Post([w, check, done] {
                std::optional<Announcement> a = check();
                QMetaObject::invokeMethod(
                    w, [w, a, done] { if (w) done(a); }, Qt::QueuedConnection);
            });
        };
        // With no service configured, no request is made and there is no announcement.
        uh.check = [&services](const Settings& sets, const std::string& language) -> std::optional<Announcement> {
            if (!ServiceConfigured())
                return std::nullopt;
            return CheckForUpdate(sets, services.Http(), ServiceBaseUrl(), BuildText(), language,
                                  Clock::Now(), CurrentLocale().decimalSeparator);
        };
        uh.openUrl = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
        uh.now = [] { return Clock::Now(); };
        d.updateCheck = std::make_unique<UpdateWindow>(std::move(uh));
        d.updateCheck->StartChecking();
    }
    // "Learn from mail folders...": into the running proxy's judge.
    d.learnFolders = std::make_unique<LearnFoldersWindow>([] { return ProcessJudge(); });
    windows.learnFolders = [w = d.learnFolders.get()] { w->Open(); };
    d.languageEditor = std::make_unique<LanguageEditor>();
    // The language editor opens modally through exec, unlike the other windows.
    windows.languageEditor = [w = d.languageEditor.get()] { w->exec(); };

    MainWindowHooks hooks;
    hooks.settings = settings;
    hooks.dataFolder = [&program] { return program.DataFolder(); };
    hooks.shortenClaimsTimer = [&services](int ms) { services.ShortenClaimsTimer(ms); };
    hooks.shutdown = std::move(shutdown);
    hooks.autostartState = [] { return AutostartEnabled(); };
    hooks.setAutostart = [](bool on) { SetAutostart(on, ProgramFolder() + "obx"); };
    // A copy is kept for ShowWindow, because the original is moved into the main window below.
    d.openers = windows;
    d.main = std::make_unique<MainWindow>(std::move(windows), std::move(hooks),
                                         QSystemTrayIcon::isSystemTrayAvailable());

    HintPlacement placement;
    // An empty rect stands for no shield while the main window is hidden.
    placement.shield = [w = d.main.get()] { return w->isVisible() ? w->ShieldRect() : QRect(); };
    placement.trayArea = [w = d.main.get()] {
        if (!w->TrayAvailable())
            return QRect();
        const QRect icon = w->Tray().geometry();
        if (icon.isValid() && !icon.isEmpty())
            return icon;
        // Where the tray tells nothing, the bottom-right corner of the work area.
        QScreen* screen = QGuiApplication::primaryScreen();
        // With no usable tray geometry, this is a 24-pixel square just below the bottom-right
        // corner. A 1920 by 1040 area at the origin gives x 1895 and y 1040. With no screen, the
        // 1024 by 768 fallback gives x 999 and y 768.
        const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        return QRect(area.right() - 24, area.bottom() + 1, 24, 24);
    };
    placement.balloon = [w = d.main.get()](const QString& text) {
        // Returns false when the tray or its messages are unavailable; otherwise it shows a
        // five-second tray message.
        if (!w->TrayAvailable() || !QSystemTrayIcon::supportsMessages())
            return false;
        w->Tray().showMessage(QStringLiteral("Ombrix"), text, QSystemTrayIcon::NoIcon, 5000);
        return true;
    };
    d.hint = std::make_unique<HintWindow>(settings, std::move(placement));
    d.serverErrors = std::make_unique<ServerErrorsWindow>(settings);

    // From here on, hints, server error lines and log rows from the core reach these windows.
    d.port.SetHintHandler(
        [w = d.hint.get()](const std::string& text) { w->ShowHint(ToQString(text)); });
    d.port.SetServerErrorHandler(
        [w = d.serverErrors.get()](const std::string& line) { w->AddLine(ToQString(line)); });
    d.port.SetLogRowHandler([w = d.eventLog.get()](const LogRow& row) { w->AddRow(row); });

    d.main->Setup();
    // The splash logs the start event when it shows. A failing event log is reported on stderr and
    // does not stop the start.
    d.splash = std::make_unique<SplashWindow>([] {
        try {
            AddLog(EventKind::Start, "Ombrix started");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "obx: event log: %s\n", e.what());
        }
    });
    d.language = std::make_unique<LanguageWindow>([&program] {
        return LoadLanguage(LanguageFoldersFor(program.ObxFolder()), LocaleNameFromEnvironment());
    });
    d.language->FormCreate();
    d.splash->ShowForAWhile();
    // The proxy could not take (all of) its addresses: the user fixes them here.
    if (!program.BindFailures().empty())
        d.settings->OpenOnServerPage();
}

// Maps a name sent by "obx --show" to a menu opener. A name not in this table, or one whose opener
// was never set, gives false, which main turns into its error reply.
bool DesktopApp::ShowWindow(const std::string& name) {
    const MenuWindows& w = impl_->openers;
    const std::pair<const char*, const std::function<void()>*> table[] = {
        {"log", &w.eventLog},         {"stopped", &w.stoppedMessages}, {"settings", &w.settings},
        {"update", &w.updateRules},   {"about", &w.about},             {"white", &w.whiteList},
        {"black", &w.blackList},      {"accounts", &w.accounts},       {"wizard", &w.wizard},
    };
    for (const auto& [n, opener] : table) {
        // *opener tests that the function is set, so an opener left empty counts as no such
        // window.
        if (name == n && *opener) {
            // Queued: the opener may run a modal loop; the caller gets its answer first.
            QTimer::singleShot(0, [f = *opener] { RunAtEdge("show window", f); });
            return true;
        }
    }
    return false;
}

// Also called by the shutdown lambda before the services stop, and again by the destructor.
void DesktopApp::Close() {
    Impl& d = *impl_;
    // The main window does not exist if Start never ran.
    if (d.main)
        d.main->StorePosition();
    d.port.Close();
}

}  // namespace obx
