/*
 * Pins two date helpers for rule lines with table cases. MySQLToDate reads digits at fixed places,
 * lets an out-of-range day roll into the next or previous month, and returns 0 for an all-zero
 * date, a month past 12 or text off the pattern. AgeRuleLines runs one line set against three
 * clock times, which pins the drop at the start of the expiry day from both sides.
 */
#include "lists/rule_dates.h"

#include <gtest/gtest.h>

#include "platform/ole_date.h"

namespace obx {
namespace {

TEST(MySQLToDate, ReadsYearMonthDay) {
    const struct {
        const char* text;
        OleDate expected;
    } cases[] = {
        {"2006-03-15", EncodeDate(2006, 3, 15)},
        {"2006/03/15", EncodeDate(2006, 3, 15)},  // the characters between are not examined
        {"2006-02-30", EncodeDate(2006, 3, 2)},   // day - 1 added to the first of the month
        {"2006-03-00", EncodeDate(2006, 2, 28)},
        {"0000-00-00", 0},
        {"2006-13-01", 0},
        {"2006-3-15", 0},
        {"2006-03-1x", 0},
        {"", 0},
        {"garbage", 0},
    };
    // Days roll because the day is added to the first of the month: 2006-02-30 is 1 Feb plus 29
    // days, which is 2 Mar in a non-leap year, and day 00 gives 28 Feb.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(MySQLToDate(k.text), k.expected);
    }
}

TEST(AgeRuleLines, DropsFromTheStartOfTheExpiryDay) {
    // The line dated soon and the empty line are dropped in every case, while the 2006-03-20 line
    // with no tabs is always kept.
    const Lines lines = {
        "S:never\tx\t0000-00-00",
        "S:yesterday\tx\t2006-03-14",
        "S:today\tx\t2006-03-15",
        "S:tomorrow\tx\t2006-03-16",
        "S:nextyear\tx\t2007-03-15",
        "S:bad\tx\tsoon",
        "",
        "2006-03-20",
    };
    struct {
        OleDate now;
        Lines kept;
    } cases[] = {
        // Just after midnight of the 15th: the 15th has begun.
        {EncodeDateTime(2006, 3, 15, 0, 0, 0, 1),
         {"S:never\tx\t0000-00-00", "S:tomorrow\tx\t2006-03-16", "S:nextyear\tx\t2007-03-15",
          "2006-03-20"}},
        // A moment before: the 15th still counts.
        {EncodeDateTime(2006, 3, 14, 23, 59, 59, 999),
         {"S:never\tx\t0000-00-00", "S:today\tx\t2006-03-15", "S:tomorrow\tx\t2006-03-16",
          "S:nextyear\tx\t2007-03-15", "2006-03-20"}},
        {EncodeDateTime(2006, 3, 16, 12, 0),
         {"S:never\tx\t0000-00-00", "S:nextyear\tx\t2007-03-15", "2006-03-20"}},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.now);
        // AgeRuleLines edits the vector in place, so each case ages its own copy.
        Lines l = lines;
        AgeRuleLines(l, k.now);
        EXPECT_EQ(l, k.kept);
    }
}

}  // namespace
}  // namespace obx
