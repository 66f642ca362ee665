/*
 * Extends the POP3 client with one session's lists, maps client message numbers to upstream
 * numbers and ids through the SizeList and UidlList lines, and sends multi-line commands.
 */
#include "core/session/tqv_pop3.h"

#include <cstdlib>

namespace obx {

TQvPop3::TQvPop3() {
    UseAPOP = false;
    Port = 110;
}

Lines TQvPop3::GetResult(const std::string& command) {
    Lines lines;
    WriteLine(command);
    lines.push_back(ReadLine());
    // A refused command carries no data, so no "." line is awaited.
    if (!ParseStatus(lines.back()))
        return lines;
    for (;;) {
        lines.push_back(ReadLine());
        if (lines.back() == ".")
            return lines;
    }
}

THeaderRecord& TQvPop3::LoadHeader(int msg) {
    THeaderRecord& record = HeaderRecords[msg];
    record.Headers = RetrieveHeader(msg);
    return record;
}

void TQvPop3::ReleaseHeaders() {
    HeaderRecords.clear();
}

void TQvPop3::EnsureConnected() {
    if (!Connected())
        Connect();
}

int TQvPop3::UpstreamNumber(int k) const {
    if (k < 1 || k > Count())
        return -1;
    // Line k-1 holds client message k; for "7 1234" and k = 1 the result is 7. At most nine digits
    // keeps atoi within int.
    const std::string& line = SizeList[static_cast<size_t>(k - 1)];
    const std::string first = line.substr(0, line.find(' '));
    if (first.empty() || first.size() > 9 ||
        first.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(first.c_str());
}

std::string TQvPop3::SizeOf(int k) const {
    // Here at() throws std::out_of_range for an invalid k.
    const std::string& line = SizeList.at(static_cast<size_t>(k - 1));
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? std::string() : line.substr(blank + 1);
}

std::string TQvPop3::IdOf(int k) const {
    if (k < 1 || static_cast<size_t>(k) > UidlList.size())
        return std::string();
    const std::string& line = UidlList[static_cast<size_t>(k - 1)];
    const size_t blank = line.find(' ');
    // After the check a line holds the id alone, so the whole line is returned.
    return blank == std::string::npos ? line : line.substr(blank + 1);
}

}  // namespace obx
