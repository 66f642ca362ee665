/*
 * Converts between calendar dates and OLE dates (a double counting days from 30 December 1899,
 * with the time of day as the fraction), and parses and formats numbers without the C locale.
 * DaysFromCivil and CivilFromDays are inverse mappings between a date and a day count where
 * 1970-01-01 is day 0. The encoders subtract kOleEpoch from that count, and DecodeDateTime adds it
 * back. The parsers trim blanks and reject anything they cannot read whole.
 */
#include "platform/ole_date.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace obx {
namespace {

// Shifts day 0 to 0000-03-01 so that a leap day ends its year, then splits the count into 400-year
// eras of 146097 days. Inside an era it finds the year, the day of year and a month counted from
// March; a month index of 10 or 11 is January or February of the next year.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    // Rounds the division down for negative counts, so a day before 0000-03-01 lands in era -1 and
    // not era 0.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

// The day count of 1899-12-30 from 1970-01-01, which is -25569; EncodeDate(1970, 1, 1) thus gives
// 25569.0.
const long long kOleEpoch = DaysFromCivil(1899, 12, 30);

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

}  // namespace

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts January and February as part of the previous March-based year. Tracing 1970-01-01
    // gives era 4, yoe 369, doy 306 and a result of 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

OleDate EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               kOleEpoch);
}

OleDate EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    // For example 18:00:00.000 gives 64800000 / 86400000 = 0.75 of a day.
    const double time = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / 86400000.0;
    return EncodeDate(year, month, day) + time;
}

DateTimeParts DecodeDateTime(OleDate value) {
    DateTimeParts p;
    if (!std::isfinite(value)) {
        return p;
    }
    // Round to the millisecond first so 0.99999999 of a day does not read as 23:59:59.999.
    const double totalMs = std::round(value * 86400000.0);
    // Floors the day count, so -0.25 decodes as day -1 at 18:00: the time part is never negative.
    long long days = static_cast<long long>(std::floor(totalMs / 86400000.0));
    long long ms = static_cast<long long>(totalMs - static_cast<double>(days) * 86400000.0);
    CivilFromDays(days + kOleEpoch, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    p.minute = static_cast<int>(ms / 60000);
    ms %= 60000;
    p.second = static_cast<int>(ms / 1000);
    p.msec = static_cast<int>(ms % 1000);
    // 30 December 1899 was a Saturday.
    p.dayOfWeek = static_cast<int>(((days % 7) + 7 + 6) % 7);
    return p;
}

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Both directions use <charconv>, which ignores the C library's LC_NUMERIC: Qt sets that
// from the environment, and printf or strtod would then write or stop at a comma.
std::string FormatGeneral(double value, char decimalSeparator) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    // When to_chars fails the result is an empty string.
    std::string s(buf, r.ec == std::errc() ? r.ptr : buf);
    // As "%.15G": no trailing zeros, upper-case exponent; only the separator differs.
    for (char& c : s) {
        if (c == '.') {
            c = decimalSeparator;
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return s;
}

// Accepts a comma or a dot as the separator. "1,5" gives 1.5, but "1,000.5" becomes "1.000.5",
// which from_chars stops short of, so it is rejected.
std::optional<double> ParseFloatEither(std::string_view text) {
    text = Trim(text);
    if (text.empty() || text.size() > 64) {
        return std::nullopt;
    }
    std::string s(text);
    for (char& c : s) {
        if (c == ',') {
            c = '.';
        }
        const bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        if (!ok) {
            return std::nullopt;  // no hex, no "inf", no "nan"
        }
    }
    std::string_view digits = s;
    if (digits.front() == '+') {
        digits.remove_prefix(1);  // from_chars takes a "-" only
        // Rejects "+-1" and "++1", which would otherwise slip through once the "+" is stripped.
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
            return std::nullopt;
        }
    }
    double v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v,
                                   std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

std::optional<int> ParseInt(std::string_view text) {
    text = Trim(text);
    if (text.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        v = v * 10 + (c - '0');
        // Allows up to INT_MAX + 1 so that "-2147483648" parses; a longer digit string stops here
        // before long long could overflow.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        v = -v;
    }
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

}  // namespace obx
