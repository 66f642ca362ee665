#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QSocketNotifier>
#ifdef OBX_WITH_GUI
#include "app/ui/desktop_app.h"
#endif

#ifdef OBX_WITH_KEYCHAIN
#include "platform/secrets/keychain_store.h"
#endif

#include "analysis/analysis_cli.h"
#include "clients/account_list.h"
#include "config/language_file.h"
#include "config/secret_settings.h"
#include "config/settings_store.h"
#include "app/main_env.h"
#include "app/session_check.h"
#include "check/learned_judge.h"
#include "core/command_line.h"
#include "app/headless_port.h"
#include "core/proxy_session.h"
#include "core/service_timers.h"
#include "core/system_locale.h"
#include "core/program_state.h"
#include "eventlog/event_log.h"
#include "platform/locale.h"
#include "platform/net/pop3_server.h"
#include "platform/qt/edge_application.h"
#include "platform/net/instance_channel.h"
#include "platform/paths.h"
#include "platform/single_instance.h"
#include "platform/termination.h"
#include "platform/unhandled_error.h"

namespace {

// desktop: the windows, the tray and their menu; else the proxy without any window.
int RunProxy(int& argc, char** argv, bool desktop) {
    obx::SingleInstance guard;
    if (!guard.First()) {
        return 0;  // another copy serves this user
    }
    const int signalFd = obx::InstallTerminationPipe();

    std::unique_ptr<QCoreApplication> app;
#ifdef OBX_WITH_GUI
    std::unique_ptr<obx::DesktopApp> gui;
    if (desktop) {
        app = obx::MakeDesktopApplication(argc, argv);
        gui = std::make_unique<obx::DesktopApp>();
    }
#endif
    if (!app)
        app = std::make_unique<obx::EdgeApplication<QCoreApplication>>(argc, argv);
    QCoreApplication::setApplicationName("OBX");
    QCoreApplication::setApplicationVersion(OBX_VERSION);
    obx::SetCurrentLocale(obx::LocaleFromSystem());

    obx::HeadlessPort headless;
    obx::WindowPort* port = &headless;
#ifdef OBX_WITH_GUI
    if (gui)
        port = &gui->Port();
#endif
    obx::SetWindowPort(port);

#ifdef OBX_WITH_KEYCHAIN
    // Passwords go to the desktop's Secret Service when one answers. Told once when it
    // stops answering; the text never holds a password.
    obx::KeychainStore keychain;
    obx::SetSecretStore(&keychain, [](const std::string& text) {
        obx::Windows().ShowHint(text);
        try {
            obx::AddLog(obx::EventKind::System, text);
        } catch (const std::exception&) {
        }
    });
    struct StoreGone {
        ~StoreGone() { obx::SetSecretStore(nullptr); }
    } storeGone;
#endif

    obx::ProxySession events;
    obx::ProgramState program(events);
    obx::SetMainState(&program);
    // Rule updates, claims and answers run in the core, so the headless proxy has them too.
    // The hooks are in place before the set-up binds the proxy.
    obx::ServiceTimers services(program, [&program] { obx::SaveSets(program.Sets()); });
    events.SetHooks(
        obx::LoginHooks{[&services] { services.UpdateRulesAtLogin(); }, obx::CheckMailbox});
    try {
        program.FormCreate();
    } catch (const std::exception& e) {
        // Settings that cannot be read are not overwritten by a save at shutdown.
        std::fprintf(stderr, "obx: cannot start: %s\n", e.what());
        obx::SetMainState(nullptr);
        obx::SetWindowPort(nullptr);
        return 1;
    }

    // The texts the program formats, in the language in force (the desktop app applies
    // the same file to its windows).
    obx::LoadLanguage(obx::LanguageFoldersFor(program.ObxFolder()), obx::LocaleNameFromEnvironment());

    obx::EventLog log(program.DataRoot(), program.Sets().LOGVIEW);
    obx::SetEventLog(&log);
    // The one place the program chooses where errors caught at an edge go.
    obx::SetUnhandledErrorSink(obx::LogUnhandledError);

    // The judge that learns from the user's verdicts; its file is shared with --learn.
    obx::LearnedJudge judge(program.ObxFolder() / obx::kLearnedModelFile, [](const std::string& text) {
        try {
            obx::AddLog(obx::EventKind::System, text);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "obx: event log: %s\n", e.what());
        }
    });
    obx::SetProcessJudge(&judge);
    judge.Start();
    // Every way out below: the lessons are saved while the event log still stands.
    struct JudgeStop {
        obx::LearnedJudge& judge;
        void Now() {
            obx::SetProcessJudge(nullptr);
            judge.Stop();
        }
        ~JudgeStop() { Now(); }
    } judgeStop{judge};

    // The one orderly shutdown: the tray's "Shutdown", SIGTERM, SIGINT and SIGHUP.
    bool down = false;
    const auto shutdown = [&] {
        if (down)
            return;
        down = true;
#ifdef OBX_WITH_GUI
        // The shield's place reaches the settings, and a session waiting on a box is
        // answered, before the sessions are joined.
        if (gui)
            gui->Close();
#endif
        services.Stop();
        program.FormCloseQuery();
        QCoreApplication::quit();
    };

#ifdef OBX_WITH_GUI
    if (gui) {
        // The splash logs the start when it shows.
        gui->Start(program, services, log, shutdown);
    }
#endif
    if (!desktop) {
        try {
            obx::AddLog(obx::EventKind::Start, "Ombrix started");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "obx: event log: %s\n", e.what());
        }
    }
    if (!program.BindFailure().empty()) {
        // The set-up has told stderr; the log did not exist yet.
        try {
            obx::AddLog(obx::EventKind::System, program.BindFailure());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "obx: event log: %s\n", e.what());
        }
    }
    if (!program.Listening() && !desktop) {
        // With no settings dialog to change the binding, a proxy that cannot listen does
        // not stay up (the desktop app opens the dialog on its "Server" page instead).
        judgeStop.Now();
        obx::SetUnhandledErrorSink(nullptr);
        obx::SetEventLog(nullptr);
        obx::SetMainState(nullptr);
        obx::SetWindowPort(nullptr);
        return 1;
    }

    services.Start();

    // "obx --show WINDOW" from a second start: the desktop app opens it.
    obx::InstanceChannel channel(obx::RuntimeFolder(), [&](const std::string& request) -> std::string {
        const std::string name = request.rfind("show ", 0) == 0 ? request.substr(5) : std::string();
        if (!obx::ShowableWindow(name))
            return "-ERR unknown request";
#ifdef OBX_WITH_GUI
        if (gui)
            return gui->ShowWindow(name) ? "+OK" : "-ERR no such window in this copy";
#endif
        return "-ERR this copy runs without windows";
    });

    QSocketNotifier notifier(signalFd, QSocketNotifier::Read);
    notifier.setEnabled(signalFd >= 0);
    QObject::connect(&notifier, &QSocketNotifier::activated, app.get(), [&] {
        obx::RunAtEdge("shutdown", [&] {
            obx::DrainTerminationPipe();
            shutdown();
        });
    });
    app->exec();

    judgeStop.Now();
    obx::SetUnhandledErrorSink(nullptr);
    obx::SetEventLog(nullptr);
    obx::SetMainState(nullptr);
    obx::SetWindowPort(nullptr);
#ifdef OBX_WITH_GUI
    gui.reset();
#endif
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // A first run also takes the identity and outgoing server of Thunderbird's default
    // account, and the environment's HTTP proxy.
    obx::SetFirstRunImport([](obx::Settings& s) {
        obx::GetFromThunderbird(s, obx::ThunderbirdRoots());
        obx::GetProxyFromEnvironment(s, std::getenv("https_proxy"), std::getenv("http_proxy"));
    });
    const obx::CommandLine cl = obx::ParseCommandLine(args);
    switch (cl.action) {
        // The message tools run beside a running proxy: the single-instance rule is not for them.
        case obx::CommandLine::Action::Parse:
            return obx::RunParseCommand(cl.file, std::cout, std::cerr);
        case obx::CommandLine::Action::Eval:
            return obx::RunEvalCommand(cl.expression, cl.file, std::cout, std::cerr);
        case obx::CommandLine::Action::Judge:
            obx::SetCurrentLocale(obx::LocaleFromSystem());
            return obx::RunJudgeCommand(cl.file, std::cout, std::cerr);
        case obx::CommandLine::Action::Learn:
            return obx::RunLearnCommand(cl.learnSpam, cl.paths, std::cout, std::cerr);
        case obx::CommandLine::Action::Score:
            return obx::RunScoreCommand(cl.paths, std::cout, std::cerr);
        case obx::CommandLine::Action::Accounts:
            return obx::RunAccountsCommand(std::cout, std::cerr);
        case obx::CommandLine::Action::Redirect:
        case obx::CommandLine::Action::Restore:
            return obx::RunRedirectCommand(cl.accountId, cl.action == obx::CommandLine::Action::Redirect,
                                           std::cout, std::cerr);
        case obx::CommandLine::Action::Help:
            std::fputs(obx::UsageText().c_str(), stdout);
            return 0;
        case obx::CommandLine::Action::Version:
            std::printf("obx %s\n", OBX_VERSION);
            return 0;
        case obx::CommandLine::Action::Usage:
            std::fprintf(stderr, "obx: %s\n%s", cl.error.c_str(), obx::UsageText().c_str());
            return 2;
        case obx::CommandLine::Action::Show: {
            // Asks the running copy and ends at once, whatever it answers.
            QCoreApplication app(argc, argv);
            std::string reply;
            if (!obx::InstanceChannel::Ask(obx::RuntimeFolder(), "show " + cl.window, reply)) {
                std::fprintf(stderr, "obx: no running copy of OBX to show the window\n");
                return 1;
            }
            if (reply != "+OK") {
                std::fprintf(stderr, "obx: %s\n", reply.c_str());
                return 1;
            }
            return 0;
        }
        case obx::CommandLine::Action::Run:
            break;
    }
#ifdef OBX_WITH_GUI
    const bool desktop = !cl.headless && obx::DisplayAvailable();
#else
    const bool desktop = false;
#endif
    return RunProxy(argc, argv, desktop);
}
