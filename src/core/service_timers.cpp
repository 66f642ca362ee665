/*
 * Runs the rules update and the claims monitor on a thread of their own, each driven by a Qt
 * timer. The constructor builds both services over one ServiceEnv of callbacks into ProgramState,
 * sharing http_ (and smtp_ for claims). Start creates a worker object holding the two timers,
 * moves it to the thread and starts the timers there. Stop aborts any network request, stops the
 * timers and joins the thread. Each tick stops its own timer while its work runs and restarts it
 * afterwards, so runs never overlap.
 */
#include "core/service_timers.h"

#include "check/learn_cli.h"
#include "check/learned_judge.h"
#include "core/program_state.h"
#include "eventlog/event_log.h"
#include "platform/unhandled_error.h"
#include "platform/window_port.h"

namespace obx {

ServiceTimers::ServiceTimers(ProgramState& program, std::function<void()> saveSets)
    : program_(program), saveSets_(std::move(saveSets)) {
    rules_ = std::make_unique<RuleUpdater>(MakeEnv(), http_);
    ClaimHooks hooks =
        DefaultClaimHooks(program_.Lists(), [this] { return std::filesystem::path(program_.DataRoot()); });
    // A claim's header file that cannot be read or is empty teaches nothing.
    hooks.learnSpam = [](const std::filesystem::path& claim) {
        if (const auto header = ReadHeaderFile(claim); header && !header->empty())
            LearnFromUser(*header, true);
    };
    claimsMonitor_ = std::make_unique<ClaimsMonitor>(MakeEnv(), std::move(hooks), http_, smtp_);
    rules_->TranslateTexts(true);
    claimsMonitor_->TranslateTexts(true);
    thread_.setObjectName("services");
}

ServiceTimers::~ServiceTimers() {
    Stop();
}

ServiceEnv ServiceTimers::MakeEnv() {
    ServiceEnv env;
    env.lists = &program_.Lists();
    env.dataRoot = [this] { return std::filesystem::path(program_.DataRoot()); };
    env.sets = [this] { return program_.Sets(); };
    env.changeSets = [this](const std::function<void(Settings&)>& change) { program_.ChangeSets(change); };
    env.saveSets = [this] {
        if (saveSets_)
            saveSets_();
    };
    env.addLog = [](EventKind kind, const std::string& text) { AddLog(kind, text); };
    env.hint = [](const std::string& text) { Windows().ShowHint(text); };
    env.shuttingDown = [this] { return program_.ShuttingDown(); };
    return env;
}

void ServiceTimers::Start() {
    if (thread_.isRunning())
        return;
    // The worker has no parent so it can be moved to thread_; the timers are its children, so they
    // move with it and are deleted with it through deleteLater when the thread finishes.
    auto* worker = new QObject;
    second_ = new QTimer(worker);
    second_->setInterval(1000);
    // Slots of this thread are edges: what escapes them is reported, and the timers go on.
    QObject::connect(second_, &QTimer::timeout, worker, [this] { OnSecond(); });
    claims_ = new QTimer(worker);
    claims_->setInterval(kClaimsIntervalMs);
    QObject::connect(claims_, &QTimer::timeout, worker, [this] { RunClaims(); });
    worker->moveToThread(&thread_);
    QObject::connect(&thread_, &QThread::finished, worker, &QObject::deleteLater);
    worker_ = worker;
    thread_.start();
    // A QTimer must be started from the thread it lives on, so the start is queued to the worker
    // and runs once the thread's event loop is up.
    QMetaObject::invokeMethod(
        worker,
        [this] {
            second_->start();
            claims_->start();
        },
        Qt::QueuedConnection);
}

void ServiceTimers::Stop() {
    if (!thread_.isRunning())
        return;
    // Aborting first ends a request in progress, so the queued stop and the join do not wait for
    // it.
    http_.Abort();
    smtp_.Abort();
    QMetaObject::invokeMethod(
        worker_,
        [this] {
            second_->stop();
            claims_->stop();
        },
        Qt::QueuedConnection);
    thread_.quit();
    thread_.wait();
}

void ServiceTimers::OnSecond() {
    // Stopped while the check and the update run, so ticks never pile up behind it.
    second_->stop();
    RunAtEdge("rules update", [this] { rules_->UpdateOnTimer(); });
    // While shutting down the per-second timer stays stopped, so no further update starts.
    if (!program_.ShuttingDown()) {
        second_->start();
    }
}

void ServiceTimers::UpdateRulesNow() {
    if (worker_) {
        QMetaObject::invokeMethod(
            worker_, [this] { RunAtEdge("rules update", [this] { rules_->URule(); }); },
            Qt::QueuedConnection);
    }
}

bool ServiceTimers::Post(std::function<void()> f) {
    if (!worker_ || !thread_.isRunning())
        return false;
    // Returns false also when the call cannot be queued.
    return QMetaObject::invokeMethod(
        worker_, [f = std::move(f)] { RunAtEdge("service thread", f); }, Qt::QueuedConnection);
}

void ServiceTimers::ShortenClaimsTimer(int ms) {
    // claims_ is a QPointer, so this is null once the worker is gone. For example,
    // ShortenClaimsTimer(100) runs the monitor in 100 ms, and RunClaims then restarts the timer at
    // kClaimsIntervalMs.
    if (QTimer* claims = claims_) {
        QMetaObject::invokeMethod(claims, [claims, ms] { claims->start(ms); }, Qt::QueuedConnection);
    }
}

void ServiceTimers::RunClaims() {
    claims_->stop();
    if (!program_.ShuttingDown()) {
        RunAtEdge("claims monitor", [this] { claimsMonitor_->Run(); });
    }
    claims_->start(kClaimsIntervalMs);
}

}  // namespace obx
