/*
 * Keeps the process-wide Locale and formats OLE dates through a small pattern language.
 * FormatDateTimePattern decodes the date once, then walks the pattern: quoted text is copied, AP
 * or ap gives the half-day marker, and each run of one letter is a field whose length decides the
 * padding. The two other formatters only pick the current locale's patterns.
 */
#include "platform/locale.h"

#include <cstdio>
#include <mutex>

#include "platform/ole_date.h"

namespace obx {
namespace {
std::mutex g_mutex;
Locale g_locale;

std::string Pad(int v, int width) {
    char buf[16];
    // Zero-pads to the width: Pad(5, 2) gives "05".
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}
}  // namespace

const Locale& CurrentLocale() {
    // Set once at start (or by a test before it starts threads); read everywhere.
    return g_locale;
}

void SetCurrentLocale(const Locale& locale) {
    std::lock_guard lock(g_mutex);
    g_locale = locale;
}

std::string FormatDateTimePattern(OleDate when, const std::string& pattern) {
    const DateTimeParts p = DecodeDateTime(when);
    std::string out;
    size_t i = 0;
    // Counts how often c repeats from i: at the start of "yyyy" it returns 4.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < pattern.size() && pattern[i + n] == c) ++n;
        return n;
    };
    while (i < pattern.size()) {
        const char c = pattern[i];
        // An unclosed quote copies the rest of the pattern; "''" copies nothing.
        if (c == '\'') {
            const size_t close = pattern.find('\'', i + 1);
            const size_t end = close == std::string::npos ? pattern.size() : close;
            out.append(pattern, i + 1, end - i - 1);
            i = end == pattern.size() ? end : end + 1;
            continue;
        }
        // Checked before the run count, so an 'a' not followed by 'p' falls to the default case
        // and is copied.
        if ((c == 'A' || c == 'a') && i + 1 < pattern.size() && (pattern[i + 1] == 'P' || pattern[i + 1] == 'p')) {
            out += p.hour < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
            i += 2;
            continue;
        }
        const size_t n = run(c);
        switch (c) {
            case 'd': out += n >= 2 ? Pad(p.day, 2) : std::to_string(p.day); break;
            case 'M': out += n >= 2 ? Pad(p.month, 2) : std::to_string(p.month); break;
            // Fewer than four y give the year modulo 100: 2024 with "yy" gives "24", with "yyyy"
            // gives "2024".
            case 'y': out += n >= 4 ? Pad(p.year, 4) : Pad(p.year % 100, 2); break;
            case 'H': out += n >= 2 ? Pad(p.hour, 2) : std::to_string(p.hour); break;
            case 'h': {
                // With an AM/PM marker in the pattern h is 12-hour, as in Qt.
                const bool twelve = pattern.find("AP") != std::string::npos || pattern.find("ap") != std::string::npos;
                int h = p.hour;
                if (twelve) {
                    h = h % 12 == 0 ? 12 : h % 12;
                }
                out += n >= 2 ? Pad(h, 2) : std::to_string(h);
                break;
            }
            case 'm': out += n >= 2 ? Pad(p.minute, 2) : std::to_string(p.minute); break;
            case 's': out += n >= 2 ? Pad(p.second, 2) : std::to_string(p.second); break;
            // Any other character, a run included, is copied as is; n is at least 1 because run
            // counts c itself.
            default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

std::string FormatShortDateLongTime(OleDate when) {
    const Locale& l = CurrentLocale();
    // With the default locale this gives, for example, "05.03.2024 14:07:09".
    return FormatDateTimePattern(when, l.shortDateFormat) + " " + FormatDateTimePattern(when, l.longTimeFormat);
}

std::string FormatLongTime(OleDate when) {
    return FormatDateTimePattern(when, CurrentLocale().longTimeFormat);
}

}  // namespace obx
