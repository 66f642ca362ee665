#include "core/program_state.h"

#include <atomic>
#include <cmath>

#include "config/settings_store.h"
#include "core/binding.h"
#include "check/list_match.h"
#include "eventlog/event_log.h"
#include "lists/list_files.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/label_texts.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/net/pop3_server.h"
#include "platform/paths.h"
#include "platform/text_file.h"
#include "platform/window_port.h"
#include "review/preview_board.h"

namespace obx {
namespace {

std::atomic<ProgramState*> g_main{nullptr};

void Report(const std::string& what, const std::exception& e) {
    Windows().MessageBox(what + ": " + e.what(), MsgKind::Error, MsgButtons::Ok);
}

}  // namespace

struct ProgramState::Impl {
    explicit Impl(Pop3ServerEvents& events) : server(events) {}

    mutable std::mutex setsMutex;  // sets, dataRoot, programFolder, bindFailure
    Settings sets;
    std::string dataRoot;
    std::string programFolder;
    std::string bindFailure;
    std::vector<std::string> bindFailures;
    Pop3Server server;
    ListIndexes indexes;
    std::mutex traceMutex;  // trace lines never interleave; guards the three below
    // Held open from one look to the next: a check writes several lines per message.
    AppendOnlyFile traceFile;
    // The time text of the last line and the second it stands for.
    long long traceSecond = -1;
    std::string traceStamp;
    // Whether trace.txt was there when last looked for, and when to look again.
    std::atomic<bool> traceOn{false};
    std::atomic<OleDate> traceLookDue{0};
    bool closed = false;
};

ProgramState::ProgramState(Pop3ServerEvents& events)
    : impl_(std::make_unique<Impl>(events)), preview_(std::make_unique<PreviewBoard>()) {}

ProgramState::~ProgramState() {
    impl_->server.Deactivate();
    if (MainState() == this)
        SetMainState(nullptr);
}

Settings ProgramState::Sets() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->sets;
}

void ProgramState::ChangeSets(const std::function<void(Settings&)>& change) {
    std::lock_guard lock(impl_->setsMutex);
    change(impl_->sets);
}

std::string ProgramState::DataRoot() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->dataRoot;
}

ListIndexes& ProgramState::Indexes() {
    return impl_->indexes;
}

std::filesystem::path ProgramState::ObxFolder() const {
    return ObxFolderOf(DataRoot());
}

std::filesystem::path ProgramState::DataFolder() const {
    return StateFolderOf(DataRoot());
}

std::string ProgramState::ProgramFolder() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->programFolder;
}

Pop3Server& ProgramState::Server() {
    return impl_->server;
}

bool ProgramState::Listening() const {
    return impl_->server.Active();
}

void ProgramState::FormCreate() {
    preview_->ReleaseAll();

    // Loaded into a copy: values the key lacks keep what the live record holds, and a
    // load that fails leaves the live record as it was.
    Settings loaded = Sets();
    LoadSets(loaded);
    std::string root = loaded.AppDataFolder.empty() ? UserAppDataFolder() : loaded.AppDataFolder;
    if (root.back() != '/')
        root += '/';
    {
        std::lock_guard lock(impl_->setsMutex);
        impl_->programFolder = obx::ProgramFolder();
        impl_->sets = loaded;
        impl_->dataRoot = root;
    }

    namespace fs = std::filesystem;
    const fs::path obx = ObxFolder();
    std::error_code ec;
    // The data root itself may not exist yet on a fresh account. The folders are the
    // user's alone, also when an older version made them open to others.
    MakePrivateFolders(obx.parent_path());
    MakePrivateFolder(obx, true);
    MakePrivateFolder(DataFolder(), true);
    if (!loaded.SpamFolder.empty() && !fs::exists(loaded.SpamFolder, ec)) {
        MakePrivateFolder(loaded.SpamFolder);  // one level: its parent must exist
    }
    const fs::path config = obx::ConfigFolder();
    if (fs::is_directory(config, ec))
        MakePrivateFolder(config, true);  // the settings hive's folder
    // Half-written files of a run that crashed; those of a copy still running stay.
    for (const fs::path& folder :
         {obx, DataFolder(), obx / kAnswerFolderName, config, fs::path(loaded.SpamFolder)}) {
        if (!folder.empty())
            RemoveStaleTempFiles(folder);
    }

    LoadListFiles(obx, lists_, Clock::Now());
    // Here rather than in the first login, which the mail client waits for.
    PrepareIndexes(lists_, impl_->indexes);

    Pop3Server& server = impl_->server;
    server.Deactivate();
    const std::vector<Pop3Binding> bindings = ParseBinding(loaded.Binding);
    server.SetBindings(bindings);
    // The addresses that can be had are served; the others are told about.
    const std::vector<std::string> failures = server.ActivateEach();
    {
        std::lock_guard lock(impl_->setsMutex);
        impl_->bindFailures = failures;
        impl_->bindFailure.clear();
    }
    if (failures.empty())
        return;
    // Whoever holds the port may be reading the passwords meant for the proxy: said where
    // the user looks and kept in the log, not asked in a box that waits.
    const std::string cantBind = LabelText("MF", "CantBind");
    std::string where;
    for (const std::string& f : failures) {
        const size_t why = f.find(": ");
        where += (where.empty() ? "" : ", ") + f.substr(0, why);
    }
    {
        std::lock_guard lock(impl_->setsMutex);
        impl_->bindFailure = cantBind + " " + where;
    }
    Windows().ShowHint(cantBind);
    Windows().AddServerError(FormatLongTime(Clock::Now()) + "\t" + where + "\t\t" + cantBind +
                             "\tCode:");
    try {
        AddLog(EventKind::System, BindFailure());
    } catch (const std::exception& e) {
        Report("event log", e);
    }
}

std::vector<std::string> ProgramState::BindFailures() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->bindFailures;
}

std::string ProgramState::BindFailure() const {
    std::lock_guard lock(impl_->setsMutex);
    return impl_->bindFailure;
}

void ProgramState::FormCloseQuery() {
    if (impl_->closed)
        return;
    impl_->closed = true;
    shuttingDown_ = true;
    preview_->Close();

    try {
        AddLog(EventKind::Shutdown, "Ombrix shutdown");
    } catch (const std::exception& e) {
        Report("event log", e);
    }
    // Every session ends before the lists are written and released: a login's rules
    // update still running would otherwise rewrite the rule files from emptied lists.
    // (The service runs are stopped by their owner before this.)
    impl_->server.Deactivate();
    SaveSets(Sets());
    {
        const std::filesystem::path obx = ObxFolder();
        for (ListFile which : kRuleFiles) {
            try {
                lists_.WriteBack(obx, which);
            } catch (const std::exception& e) {
                Report(ListFileName(which), e);
            }
        }
        lists_.Adopt([](ListStore::Edit& e) {
            for (ListFile which : kAllListFiles) e.Set(which, {});
        });
    }
}

void ProgramState::AddTrace(const std::string& text) {
    // Tracing is off nearly always and the check traces often: whether the file exists is
    // looked at once a second, and while it does not nothing is formatted or locked.
    constexpr OleDate kLookEvery = 1.0 / 86400;
    const OleDate now = Clock::Now();
    const OleDate due = impl_->traceLookDue.load(std::memory_order_relaxed);
    const bool look = now >= due || now < due - kLookEvery;  // the clock may be set back
    if (!look && !impl_->traceOn.load(std::memory_order_relaxed))
        return;
    const std::string root = look ? DataRoot() : std::string();
    std::lock_guard lock(impl_->traceMutex);
    if (look) {
        // A file removed meanwhile is not made again: it is opened, never created.
        const bool open = impl_->traceFile.Open(ObxFolderOf(root) / kTraceFileName);
        impl_->traceOn.store(open, std::memory_order_relaxed);
        impl_->traceLookDue.store(now + kLookEvery, std::memory_order_relaxed);
        if (!open)
            return;
    }
    // Lines of one second share their time text.
    const auto second = static_cast<long long>(std::floor(std::round(now * 86400000.0) / 1000.0));
    if (second != impl_->traceSecond) {
        impl_->traceStamp = FormatShortDateLongTime(now);
        impl_->traceSecond = second;
    }
    // A text from a client cannot start a line of its own.
    impl_->traceFile.Append(impl_->traceStamp + "\t" + ReplaceControls(text, ' ', "\t") + "\r\n");
}

ProgramState* MainState() {
    return g_main.load();
}

void SetMainState(ProgramState* program) {
    g_main.store(program);
}

}  // namespace obx
