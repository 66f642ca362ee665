/*
 * Holds the running program's state behind a pimpl. Settings, data root and program folder share
 * one mutex, beside the POP3 server and a trace mutex. FormCreate loads the settings, creates the
 * folders, loads the list files and activates the server. FormCloseQuery runs once: it closes the
 * preview, stops the server, saves the settings, writes the rule files and empties the lists.
 * g_main publishes the instance to MainState, and the destructor clears it only while it still
 * points here.
 */
#include "core/tmf.h"

#include <atomic>

#include "config/settings_store.h"
#include "core/binding.h"
#include "eventlog/event_log.h"
#include "lists/list_files.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/net/pop3_server.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/window_port.h"

namespace obx {
namespace {

// Atomic, so session threads can read it without a lock.
std::atomic<TMF*> g_main{nullptr};

constexpr const char* kBindFailed =
    "Ombrix could not bind a designated port.\n"
    "Please change the port bindings at Settings - Server - Binding.\n"
    "Would you like to change it now?";

void Report(const std::string& what, const std::exception& e) {
    Windows().MessageBox(what + ": " + e.what(), MsgKind::Error, MsgButtons::Ok);
}

}  // namespace

struct TMF::Impl {
    explicit Impl(Pop3ServerEvents& events) : server(events) {}

    mutable std::mutex setsMutex;  // sets, dataRoot, programFolder
    TSets sets;
    std::string dataRoot;
    std::string programFolder;
    Pop3Server server;
    // AddTrace may be called from several threads at once.
    std::mutex traceMutex;  // trace lines never interleave
    std::function<void()> openServerSettings;
    // Makes a second close query do nothing.
    bool closed = false;
};

TMF::TMF(Pop3ServerEvents& events) : impl_(std::make_unique<Impl>(events)) {}

TMF::~TMF() {
    // The server is stopped first, so no session still runs while the rest of the state is
    // destroyed.
    impl_->server.Deactivate();
    if (MainState() == this)
        SetMainState(nullptr);
}

TSets TMF::Sets() const {
    std::lock_guard lock(impl_->setsMutex);
    // Returns a copy taken under the lock.
    return impl_->sets;
}

void TMF::ChangeSets(const std::function<void(TSets&)>& change) {
    std::lock_guard lock(impl_->setsMutex);
    // change runs with the lock held, so it must not call Sets, DataRoot or ProgramFolder:
    // std::mutex is not recursive.
    change(impl_->sets);
}

std::string TMF::DataRoot() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->dataRoot;
}

std::filesystem::path TMF::ObxFolder() const {
    // Built from DataRoot, which stays empty until FormCreate sets it.
    return ObxFolderOf(DataRoot());
}

std::filesystem::path TMF::DataFolder() const {
    return StateFolderOf(DataRoot());
}

std::string TMF::ProgramFolder() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->programFolder;
}

Pop3Server& TMF::Server() {
    return impl_->server;
}

void TMF::SetOpenServerSettings(std::function<void()> open) {
    impl_->openServerSettings = std::move(open);
}

void TMF::FormCreate() {
    preview_.ReleaseAll();

    // Loaded into a copy: values the key lacks keep what the live record holds, and a
    // load that fails leaves the live record as it was.
    TSets loaded = Sets();
    LoadSets(loaded);
    std::string root = loaded.AppDataFolder.empty() ? UserAppDataFolder() : loaded.AppDataFolder;
    // Ensures the root ends with a slash: "/home/u/data" becomes "/home/u/data/".
    if (root.back() != '/')
        root += '/';
    {
        // All three values are published under one lock, so a reader never sees the new root with
        // the old settings.
        std::lock_guard lock(impl_->setsMutex);
        impl_->programFolder = obx::ProgramFolder();
        impl_->sets = loaded;
        impl_->dataRoot = root;
    }

    namespace fs = std::filesystem;
    const fs::path obx = ObxFolder();
    std::error_code ec;
    // The data root itself may not exist yet on a fresh account.
    fs::create_directories(obx, ec);
    // Folder errors are collected in ec and not reported.
    fs::create_directory(DataFolder(), ec);
    if (!loaded.SpamFolder.empty() && !fs::exists(loaded.SpamFolder, ec)) {
        fs::create_directory(loaded.SpamFolder, ec);  // one level: its parent must exist
    }

    LoadListFiles(obx, lists_, Clock::Now());

    Pop3Server& server = impl_->server;
    // Deactivating before rebinding lets a repeated FormCreate replace the bindings.
    server.Deactivate();
    server.SetBindings(ParseBinding(loaded.Binding));
    // On a bind failure the settings page opens only when the user answers Yes and a callback was
    // set.
    if (!server.Activate()) {
        if (Windows().MessageBox(kBindFailed, MsgKind::Error, MsgButtons::YesNo) ==
                MsgAnswer::Yes &&
            impl_->openServerSettings) {
            impl_->openServerSettings();
        }
    }
}

void TMF::FormCloseQuery() {
    if (impl_->closed)
        return;
    impl_->closed = true;
    // Set early, so sessions asking ProgramShuttingDown see it during the rest of the shutdown.
    shuttingDown_ = true;
    preview_.Close();

    try {
        AddLog(EventKind::Shutdown, "Ombrix shutdown");
    } catch (const std::exception& e) {
        // A failing event log is shown to the user, but the shutdown continues.
        Report("event log", e);
    }
    // Every session ends before the lists are written and released: a login's rules
    // update still running would otherwise rewrite the rule files from emptied lists.
    // (The service runs are stopped by their owner before this.)
    impl_->server.Deactivate();
    SaveSets(Sets());
    {
        const std::filesystem::path obx = ObxFolder();
        std::lock_guard lock(lists_.mutex);
        for (ListFile which : kRuleFiles) {
            // Each rule file has its own try block, so one failure is reported and the others are
            // still written.
            try {
                WriteListFile(obx, which, ListOf(lists_, which));
            } catch (const std::exception& e) {
                Report(ListFileName(which), e);
            }
        }
        for (ListFile which : kAllListFiles) {
            ListOf(lists_, which).clear();
        }
        // Both generation counters move on after the lists were emptied.
        ++lists_.blockGeneration;
        ++lists_.rulesGeneration;
    }
}

void TMF::AddTrace(const std::string& text) {
    const std::filesystem::path path = ObxFolder() / kTraceFileName;
    // The line is date and time, a tab, the text and CRLF. It is built before the lock, so only
    // the append is serialized.
    const std::string line = FormatShortDateLongTime(Clock::Now()) + "\t" + text + "\r\n";
    std::lock_guard lock(impl_->traceMutex);
    AppendToExistingFile(path, line);
}

TMF* MainState() {
    return g_main.load();
}

void SetMainState(TMF* tmf) {
    g_main.store(tmf);
}

}  // namespace obx
