#pragma once

#include <string>

#include "platform/locale.h"

namespace obx {

// A Qt date/time pattern in the smaller pattern language of Locale: day and month
// names become numbers, time zones and milliseconds are dropped.
std::string LocalePatternFromQt(const std::string& qtPattern);

// Decimal separator, short date and long time format of the system locale.
Locale LocaleFromSystem();

}  // namespace obx
