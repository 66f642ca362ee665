/*
 * Formats message sizes and stop times for the review windows and makes KOI8-R header values
 * convert whatever the letter case of their charset. DisplayValues parses the header once, and
 * when Koi8Unconverted finds a KOI8-R charset the model left alone, it parses again the lines
 * rewritten by WithKoi8CharsetLowered.
 */
#include "review/review_texts.h"

#include <charconv>

#include "analysis/message_header.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

constexpr std::string_view kKoi8 = "koi8-r";

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

// The empty text is rejected first. from_chars must then consume every character, so "12k" stops
// at 'k' and fails.
std::optional<int64_t> DecimalSize(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int64_t n = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, n);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return n;
}

// For example, 1536 gives 15360 / 1024 = 15, shown as 1.5 Kb. Exactly 1024 is not above the bound
// and is shown as written.
std::string SizeText(std::string_view sizeField, char decimalSeparator) {
    const int64_t n = DecimalSize(sizeField).value_or(0);
    // n / 102.4 is n * 10 / 1024: whole numbers keep the cut exact at every boundary.
    if (n > 1048576)
        return FormatGeneral(static_cast<double>(n * 10 / 1048576) / 10, decimalSeparator) + "Mb";
    if (n > 1024)
        return FormatGeneral(static_cast<double>(n * 10 / 1024) / 10, decimalSeparator) + "Kb";
    return std::string(sizeField);
}

std::string ReceivedText(std::string_view stopTime) {
    const auto when = ParseFloatEither(stopTime);
    if (!when)
        return std::string(stopTime);
    return FormatShortDateLongTime(*when);
}

bool CharsetIsKoi8r(const NameValueList& values) {
    return AnsiLowerCase(values.Value("charset")).find(kKoi8) != std::string::npos ||
           AnsiLowerCase(values.Value(" charset")).find(kKoi8) != std::string::npos;
}

// A lower-case "koi8-r" under "charset" means the model has already converted the values.
bool Koi8Unconverted(const NameValueList& values) {
    if (values.Value("charset").find(kKoi8) != std::string::npos)
        return false;  // the model has converted them
    return CharsetIsKoi8r(values);
}

// The lowered copy is rebuilt on each pass because each replacement changes the line. A value such
// as "KOI8-R" that follows "charset=" and an optional quote is rewritten as "koi8-r".
Lines WithKoi8CharsetLowered(const Lines& header) {
    Lines out = header;
    for (std::string& line : out) {
        for (size_t from = 0;;) {
            const std::string lower = AnsiLowerCase(line);
            const size_t at = lower.find("charset=", from);
            if (at == std::string::npos)
                break;
            size_t value = at + 8;
            if (value < line.size() && line[value] == '"')
                ++value;
            // This occurrence names another charset, so the search continues after it.
            if (lower.compare(value, kKoi8.size(), kKoi8) != 0) {
                from = at + 8;
                continue;
            }
            line.replace(value, kKoi8.size(), kKoi8);
            // Blanks before the name: one after a ";" (or as the fold's indent), or the
            // model files the parameter under " charset".
            size_t start = at;
            while (start > 0 && IsBlank(line[start - 1])) --start;
            size_t shift = 0;
            // Only two or more blanks at the line start or after a ";" collapse to one. Shift
            // moves the next search back by the number of removed characters.
            if (at - start > 1 && (start == 0 || line[start - 1] == ';')) {
                line.replace(start, at - start, " ");
                shift = at - start - 1;
            }
            from = value + kKoi8.size() - shift;
        }
    }
    return out;
}

NameValueList DisplayValues(const Lines& header) {
    MessageHeader message;
    message.LoadFromValue(header);
    if (Koi8Unconverted(message.Values()))
        message.LoadFromValue(WithKoi8CharsetLowered(header));
    return message.Values();
}

}  // namespace obx
