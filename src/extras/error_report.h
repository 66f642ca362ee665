#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "platform/ole_date.h"
#include "platform/stack_trace.h"

namespace obx {

inline constexpr const char* kExceptionPath = "/cgi-bin/exception.cgi";

// The text the window shows: a "." added unless there is one, line breaks made CR LF.
std::string ErrorCaption(const std::string& what);

// The report's fields, in the order they are sent.
using ReportFields = std::vector<std::pair<std::string, std::string>>;

struct ReportInput {
    std::string build;
    std::string caption;
    SystemInfo system;
    int screenWidth = 0, screenHeight = 0, bitsPerPixel = 0;
    std::vector<std::string> stack;
    std::string email;  // sent only when the user leaves it ticked
    OleDate now = 0;
    char decimalSeparator = '.';
};
ReportFields CreateReport(const ReportInput& in);

// The request body: every value up to "ExcText" form-encoded, "email" and "rand" as
// they are.
std::string ReportBody(const ReportFields& fields);

}  // namespace obx
