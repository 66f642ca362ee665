#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "config/settings.h"
#include "lists/list_store.h"
#include "platform/event_kind.h"
#include "platform/http_client.h"
#include "platform/paths.h"

namespace obx {

// The maker's service: OBX_SERVICE_URL from the environment when set, else a compiled-in
// address that never resolves. No trailing '/'.
std::string ServiceBaseUrl();
// Whether a service address is set (OBX_SERVICE_URL): without one nothing is asked of it.
bool ServiceConfigured();

// The program's file version text ("Not Found" when none is compiled in).
std::string BuildText();

// The fixed request settings of one window's client (rules update: "Ombrix", HTTP/1.0,
// no-cache; claims and about box: "Veltmark"; update check and error report: the
// library's own agent name).
inline constexpr const char* kAgentRules = "Ombrix";
inline constexpr const char* kAgentClaims = "Veltmark";
inline constexpr const char* kAgentLibrary = "Mozilla/3.0 (compatible; Indy Library)";
// The largest rules answer taken (a full update is far less); other service answers are
// a few lines and keep the client's small default.
inline constexpr size_t kMaxRulesAnswer = 8 << 20;
HttpOptions ServiceHttpOptions(const std::string& userAgent);
HttpOptions RulesHttpOptions();

// Prepares a client for a request to the service: read time-out, proxy (with basic
// authentication when asked), "Connection: Closed".
void ConfigureHTTP(HttpOptions& http, const Settings& sets);

// What the service conversations need of the running program. The live settings belong
// to the main state: the conversations read copies and hand changes back.
struct ServiceEnv {
    ListStore* lists = nullptr;
    // The data root (it moves when the settings change); data files lie in its "OBX".
    std::function<std::filesystem::path()> dataRoot;
    std::function<Settings()> sets;
    std::function<void(const std::function<void(Settings&)>&)> changeSets;
    std::function<void()> saveSets;
    std::function<void(EventKind, const std::string&)> addLog;
    std::function<void(const std::string&)> hint;
    std::function<bool()> shuttingDown;
    std::string serviceUrl = ServiceBaseUrl();
    std::string build = BuildText();

    std::filesystem::path ObxFolder() const { return ObxFolderOf(dataRoot()); }
};

// "%d" in a label template replaced by the number.
std::string FormatCount(const std::string& templ, int n);

}  // namespace obx
