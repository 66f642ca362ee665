/*
 * Fetches and reads the update announcement. CheckForUpdate asks the service only when a service
 * URL is set and the last check is more than a day old. It passes the answer body to
 * ReadAnnouncement, which splits it into version, build, date and notes.
 */
#include "extras/update_check.h"

#include "platform/text_file.h"

namespace obx {

std::optional<Announcement> ReadAnnouncement(const std::string& body, const std::string& ownBuild) {
    const Lines lines = SplitLines(body);
    if (lines.empty())
        return std::nullopt;
    const std::string second = lines.size() > 1 ? lines[1] : std::string();
    if (second == ownBuild || lines[0].find('<') != std::string::npos ||
        second.find('<') != std::string::npos)
        return std::nullopt;
    Announcement a;
    a.version = lines[0];
    a.build = second;
    a.date = lines.size() > 2 ? lines[2] : std::string();
    for (size_t i = 3; i < lines.size(); ++i) a.notes.push_back(lines[i]);
    return a;
}

bool UpdateCheckDue(OleDate lastCheck, OleDate now) {
    // OLE dates count days, so 1.0 is one day: with a last check of 45000.25, a now of 45001.30 is
    // due but 45001.25 is not, because the test is strictly greater.
    return now > lastCheck + 1.0;
}

std::optional<Announcement> CheckForUpdate(const Settings& sets, HttpClient& http,
                                           const std::string& serviceUrl, const std::string& build,
                                           const std::string& language, OleDate now, char decimalSeparator) {
    if (serviceUrl.empty() || !UpdateCheckDue(sets.LastCheckUpdate, now))
        return std::nullopt;
    HttpOptions options = ServiceHttpOptions(kAgentLibrary);
    ConfigureHTTP(options, sets);
    // Nothing waits forever on the service, whatever HTTPTimeOut says.
    options.totalTimeoutMs = 60000;
    // The current time follows the "?" in the format set by the given decimal separator.
    const std::string url =
        serviceUrl + kUpdatePath + language + ".txt?" + FormatGeneral(now, decimalSeparator);
    const HttpResponse answer = http.Get(options, url);
    if (!answer.Succeeded())
        return std::nullopt;
    // Only the first 64 KiB of the body is read.
    return ReadAnnouncement(answer.body.substr(0, 64 * 1024), build);
}

}  // namespace obx
