/*
 * Turns the raw lines of the event log into an exported file in one of three formats and supplies
 * the row colour and boldness shared with the on-screen grid. Each line is split by Parse into
 * date, time, kind and text. Lines that fail to parse are dropped before numbering, so exported
 * numbers stay consecutive. ExportLog writes the HTML header and footer only for the HTML format
 * and picks each row's layout by format. ExportFormatFor maps a chosen file name onto one of those
 * formats.
 */
#include "eventlog/log_export.h"

#include <cstdio>
#include <optional>

#include "platform/ole_date.h"

namespace obx {
namespace {

struct ParsedLine {
    double date = 0;
    double time = 0;
    int kind = 0;
    std::string text;
};

// A line needs at least three tabs: date, time and kind come from the first three fields and
// everything after the third tab is the text, tabs included, so "1\t2\t3\ta\tb" gives the text
// "a\tb".
std::optional<ParsedLine> Parse(const std::string& line) {
    const size_t t1 = line.find('\t');
    if (t1 == std::string::npos)
        return std::nullopt;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string::npos)
        return std::nullopt;
    const size_t t3 = line.find('\t', t2 + 1);
    if (t3 == std::string::npos)
        return std::nullopt;
    const std::string_view v(line);
    // Either decimal separator is read, as the view reads the file.
    const auto date = ParseFloatEither(v.substr(0, t1));
    const auto time = ParseFloatEither(v.substr(t1 + 1, t2 - t1 - 1));
    const auto kind = ParseInt(v.substr(t2 + 1, t3 - t2 - 1));
    if (!date || !time || !kind)
        return std::nullopt;
    // The text is copied from the owning string, not from the view, so the result does not depend
    // on line outliving it.
    return ParsedLine{*date, *time, *kind, line.substr(t3 + 1)};
}

// Keeps the low 24 bits and prints them as six lowercase hex digits with leading zeros, so
// 0xc0dcc0 gives "c0dcc0"; six digits and the terminator fit in buf.
std::string Hex(uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(rgb & 0xffffff));
    return buf;
}

}  // namespace

// Two kind numbers share each of the first two colours; every kind not listed here gets a white
// row.
uint32_t RowColour(int kind) {
    switch (kind) {
        case 2:
        case -2:
            return 0xc0dcc0;
        case 3:
        case -1:
            return 0xff8888;
        case 7:
            return 0xa6caf0;
        default:
            return 0xffffff;
    }
}

bool RowBold(int kind) {
    return kind == 3 || kind == -1;
}

LogExportFormat ExportFormatFor(const std::string& fileName) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    // A dot that comes before the last '/' belongs to a directory, so "a.b/log" is plain text.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return LogExportFormat::Text;
    std::string ext = fileName.substr(dot);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    // The extension is compared after lowering it, so "LOG.HTML" also gives HTML.
    if (ext == ".html")
        return LogExportFormat::Html;
    if (ext == ".csv")
        return LogExportFormat::Csv;
    return LogExportFormat::Text;
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ExportLog(const Lines& logLines, LogExportFormat format, const Locale& locale,
                      const std::string& webAddress) {
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\r\n"; };
    if (format == LogExportFormat::Html) {
        line("<html><head><title>OMBRIX - Saved Event log</title></head><body><center>");
        line("<table border=1 cellspacing=0>");
        line("<tr><td align=center><b>N</b></td>");
        line("<td align=center><b>Date</b></td>");
        line("<td align=center><b>Time</b></td>");
        line("<td align=center><b>Description</b></td></tr>");
    }
    // Counts only the lines that parsed, so a skipped line leaves no gap in the numbers.
    int n = 0;
    for (const std::string& raw : logLines) {
        const auto p = Parse(raw);
        if (!p)
            continue;
        ++n;
        std::string date;
        std::string time;
        // Lines with a negative kind are exported with empty date and time cells.
        if (p->kind >= 0) {
            date = FormatDateTimePattern(p->date, locale.shortDateFormat);
            time = FormatDateTimePattern(p->time, locale.longTimeFormat);
        }
        switch (format) {
            case LogExportFormat::Csv: {
                std::string text = p->text;
                // Double quotes in the text become single quotes, so a field never needs CSV quote
                // escaping; fields are separated by ';'.
                for (char& c : text) {
                    if (c == '"')
                        c = '\'';
                }
                line("\"" + std::to_string(n) + "\";\"" + date + "\";\"" + time + "\";\"" + text +
                     "\"");
                break;
            }
            case LogExportFormat::Html:
                line(std::string("<tr") + (RowBold(p->kind) ? " style=\"font-weight:bold\"" : "") +
                     " bgcolor=#" + Hex(RowColour(p->kind)) + "><td>" + std::to_string(n) +
                     "</td><td>&nbsp" + date + "</td><td>&nbsp" + time + "</td><td>" +
                     HtmlEscape(p->text) + "</td></tr>");
                break;
            case LogExportFormat::Text:
                // The plain-text format keeps only the event text, without number or stamps.
                line(p->text);
                break;
        }
    }
    if (format == LogExportFormat::Html) {
        line("</table></center>");
        // No link to a page nobody named.
        if (!webAddress.empty())
            line("<p align=right><a href=\"" + webAddress + "?fromreport\"><b>" + webAddress +
                 "</b></a></p>");
        line("</body></html>");
    }
    return out;
}

}  // namespace obx
