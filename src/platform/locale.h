#pragma once

#include <string>

#include "platform/clock.h"

namespace obx {

// The system locale's pieces the data files and traces depend on. The desktop app
// fills it from the system at start; tests set "," or "." as they need.
struct Locale {
    char decimalSeparator = '.';
    // Patterns made of d, dd, M, MM, yy, yyyy, h, hh, H, HH, m, mm, s, ss, AP, ap and
    // literal characters ('quoted text' is copied as is).
    std::string shortDateFormat = "dd.MM.yyyy";
    std::string longTimeFormat = "HH:mm:ss";
};

const Locale& CurrentLocale();
void SetCurrentLocale(const Locale& locale);

std::string FormatDateTimePattern(OleDate when, const std::string& pattern);
// Short date, a blank, long time: how a date-time is shown in traces and lists.
std::string FormatShortDateLongTime(OleDate when);
std::string FormatLongTime(OleDate when);

}  // namespace obx
