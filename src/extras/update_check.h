#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/service_request.h"
#include "platform/ole_date.h"

namespace obx {

inline constexpr const char* kUpdatePath = "/files/";
// The check runs first 5 s after start, then every hour.
inline constexpr int kFirstCheckMs = 5000;
inline constexpr int kCheckEveryMs = 3600000;

// A newer (or any other) build on offer.
struct Announcement {
    std::string version, build, date;
    std::vector<std::string> notes;
};

// The announcement in an answer, when it is one to show: at least one line, its second
// line differs from our build (exactly), and neither of the first two holds "<" (an HTML
// error page is no announcement).
std::optional<Announcement> ReadAnnouncement(const std::string& body, const std::string& ownBuild);

// More than a day since LastCheckUpdate.
bool UpdateCheckDue(OleDate lastCheck, OleDate now);

// One firing of the check: asks the service when due and a service address is set; what
// to show, if anything. Blocking: run it off the UI thread.
std::optional<Announcement> CheckForUpdate(const Settings& sets, HttpClient& http,
                                           const std::string& serviceUrl, const std::string& build,
                                           const std::string& language, OleDate now, char decimalSeparator);

}  // namespace obx
