/*
 * Turns the rule files' trailing expiry field into an OleDate and removes the lines whose expiry
 * has passed. MySQLToDate reads fixed character positions through Part, and AgeRuleLines applies
 * it to the text after each line's last TAB.
 */
#include "lists/rule_dates.h"

#include <algorithm>

#include "platform/ole_date.h"

namespace obx {
namespace {

std::optional<int> Part(const std::string& text, size_t pos, size_t len) {
    if (pos >= text.size())
        return std::nullopt;
    // substr clips len to what remains, so a short text yields a shorter part rather than failing.
    return ParseInt(std::string_view(text).substr(pos, len));
}

}  // namespace

OleDate MySQLToDate(const std::string& text) {
    const auto year = Part(text, 0, 4);
    const auto month = Part(text, 5, 2);
    const auto day = Part(text, 8, 2);
    if (!year || !month || !day)
        return 0;
    if (*year < 1 || *year > 9999 || *month < 1 || *month > 12)
        return 0;
    // The day is added as an offset, not range-checked: 2023-02-31 is 1 February plus 30 days,
    // which is 3 March.
    return EncodeDate(*year, *month, 1) + (*day - 1);
}

void AgeRuleLines(Lines& lines, OleDate now) {
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [now](const std::string& line) {
                                   const size_t tab = line.rfind('\t');
                                   const std::string last =
                                       tab == std::string::npos ? line : line.substr(tab + 1);
                                   // A line with no TAB is tested whole. "0000-00-00" must be
                                   // caught before MySQLToDate, whose 0 for year 0 would drop the
                                   // line. Since now must be strictly later than the date's
                                   // midnight, a line dated today goes once any part of today has
                                   // passed.
                                   return last != "0000-00-00" && now > MySQLToDate(last);
                               }),
                lines.end());
}

}  // namespace obx
