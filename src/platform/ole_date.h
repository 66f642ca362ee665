#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace obx {

struct DateTimeParts {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, msec = 0;
    int dayOfWeek = 0;  // 0 = Sunday
};

// Calendar fields (local time) to an OLE date. Fields out of range are not checked.
OleDate EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                       int msec = 0);
OleDate EncodeDate(int year, int month, int day);
DateTimeParts DecodeDateTime(OleDate value);

// Days in the given month; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);
// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);

// "General" float format: up to 15 significant digits, no trailing zeros, the given
// decimal separator (39523.6041666667, or 39523,6041666667).
std::string FormatGeneral(double value, char decimalSeparator);

// Reads a number written with either "." or "," as decimal separator. Surrounding
// blanks are allowed; anything else that is not part of the number makes it fail.
std::optional<double> ParseFloatEither(std::string_view text);

// A whole decimal number with optional sign (surrounding blanks allowed); no overflow.
std::optional<int> ParseInt(std::string_view text);

}  // namespace obx
