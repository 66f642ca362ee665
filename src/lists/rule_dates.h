#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// The expiry field of the rule files, "yyyy-mm-dd" (characters 1-4, 6-7, 9-10): the
// first day of that month plus (day - 1) days, at midnight. 0 when a part is not a
// whole number or the year or month is out of range. Never fails.
OleDate MySQLToDate(const std::string& text);

// Drops every line whose last TAB field is an expiry date that has begun by now
// ("0000-00-00" never expires; an unreadable date has long expired).
void AgeRuleLines(Lines& lines, OleDate now);

}  // namespace obx
