/*
 * Converts a Qt date or time pattern to Locale's pattern language one run of equal letters at a
 * time, then trims separators left dangling. LocaleFromSystem applies this to the system's short
 * date and long time formats and takes over its decimal point.
 */
#include "core/system_locale.h"

#include <QLocale>

namespace obx {

std::string LocalePatternFromQt(const std::string& q) {
    std::string out;
    size_t i = 0;
    while (i < q.size()) {
        const char c = q[i];
        // A quoted literal is copied whole with its quotes. An unclosed quote takes the rest of
        // the pattern.
        if (c == '\'') {
            const size_t close = q.find('\'', i + 1);
            const size_t end = close == std::string::npos ? q.size() : close + 1;
            out.append(q, i, end - i);
            i = end;
            continue;
        }
        size_t n = 1;
        while (i + n < q.size() && q[i + n] == c) ++n;
        switch (c) {
            case 'd':
                // Example: "dddd, d MMMM yyyy" drops "dddd", shortens "MMMM" to "MM", giving ", d
                // MM yyyy", and the trim below leaves "d MM yyyy".
                if (n <= 2)
                    out.append(n, 'd');  // longer runs are day names
                break;
            case 'M':
                out.append(n <= 2 ? n : 2, 'M');
                break;
            case 'y':
                // "y" to "yyy" become "yy". Four or more become "yyyy".
                out += n >= 4 ? "yyyy" : "yy";
                break;
            case 'h':
            case 'H':
            case 'm':
            case 's':
                out.append(n <= 2 ? n : 2, c);
                break;
            case 'z':
            case 't':
                break;
            case 'A':
            case 'a':
                // The AM/PM marker takes the A or a plus a following P or p; a lone "A" takes one
                // character. Any other run length is ignored.
                out += c == 'A' ? "AP" : "ap";
                n = 1;
                if (i + 1 < q.size() && (q[i + 1] == 'P' || q[i + 1] == 'p'))
                    n = 2;
                break;
            default:
                // Separators and other letters are copied as the whole run.
                out.append(n, c);
                break;
        }
        i += n;
    }
    // A dropped name, time zone or fraction leaves its blank, comma or dot behind.
    while (!out.empty() && (out.back() == ' ' || out.back() == '.' || out.back() == ','))
        out.pop_back();
    while (!out.empty() && (out.front() == ' ' || out.front() == ',')) out.erase(0, 1);
    return out;
}

Locale LocaleFromSystem() {
    const QLocale sys = QLocale::system();
    Locale l;
    const QString point = sys.decimalPoint();
    // Only a single ASCII character fits the char field; otherwise the Locale default stays.
    if (point.size() == 1 && point[0].unicode() < 0x80) {
        l.decimalSeparator = static_cast<char>(point[0].unicode());
    }
    const std::string date =
        LocalePatternFromQt(sys.dateFormat(QLocale::ShortFormat).toStdString());
    const std::string time = LocalePatternFromQt(sys.timeFormat(QLocale::LongFormat).toStdString());
    // A pattern that converts to nothing keeps the Locale default.
    if (!date.empty())
        l.shortDateFormat = date;
    if (!time.empty())
        l.longTimeFormat = time;
    return l;
}

}  // namespace obx
