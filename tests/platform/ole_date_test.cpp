/*
 * Tests the OLE date helpers: day numbers counted from 30 December 1899 with the time of day as a
 * fraction, their general-format text with a chosen decimal separator, and parsing of numbers
 * written with either '.' or ','. It also covers integer parsing and date-time patterns. The parse
 * and format cases run a second time under a process locale with a decimal comma, to show the
 * results do not follow it.
 */
#include "platform/ole_date.h"

#include <gtest/gtest.h>

#include "platform/locale.h"
#include "support/comma_locale.h"

namespace obx {
namespace {

TEST(OleDate, KnownDates) {
    EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
    // Day 0 is 30 December 1899, so 31 December is 1 and 1 January 1900 is 2.
    EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
    // 14:30 is 14.5 / 24 = 0.6041666..., added to day 38791; the text form keeps 15 significant
    // digits, so 5 before and 10 after the separator.
    EXPECT_NEAR(EncodeDateTime(2006, 3, 15, 14, 30), 38791.6041666667, 1e-9);
    EXPECT_EQ(FormatGeneral(EncodeDateTime(2006, 3, 15, 14, 30), '.'), "38791.6041666667");
    EXPECT_EQ(FormatGeneral(EncodeDateTime(2006, 3, 15, 14, 30), ','), "38791,6041666667");
    EXPECT_EQ(FormatGeneral(0, '.'), "0");
    EXPECT_EQ(FormatGeneral(38791.5, ','), "38791,5");
    // Large values switch to exponent form with an upper-case E and a signed exponent.
    EXPECT_EQ(FormatGeneral(1e20, '.'), "1E+20");
    EXPECT_EQ(FormatGeneral(-0.25, ','), "-0,25");
}

TEST(OleDate, DecodeRoundTrips) {
    const DateTimeParts p = DecodeDateTime(EncodeDateTime(2024, 2, 29, 23, 59, 59, 999));
    EXPECT_EQ(p.year, 2024);
    EXPECT_EQ(p.month, 2);
    EXPECT_EQ(p.day, 29);
    EXPECT_EQ(p.hour, 23);
    EXPECT_EQ(p.minute, 59);
    EXPECT_EQ(p.second, 59);
    EXPECT_EQ(p.msec, 999);
    EXPECT_EQ(DecodeDateTime(EncodeDate(2026, 12, 13)).dayOfWeek, 0);  // a Sunday
}

struct ParseCase {
    const char* text;
    std::optional<double> want;
};
// Accepted: either separator, surrounding blanks, a leading sign, a leading separator and an
// exponent. Refused as nullopt: empty text, trailing junk, "inf", hex, two signs, two separators,
// and 1e999, which overflows a double.
const ParseCase kParseCases[] = {
    {"38791.6041666667", 38791.6041666667},
    {"38791,6041666667", 38791.6041666667},
    {" 12 ", 12.0},
    {"-1.5", -1.5},
    {"+2,25", 2.25},
    {".5", 0.5},
    {"1E3", 1000.0},
    {"", std::nullopt},
    {"abc", std::nullopt},
    {"1.5x", std::nullopt},
    {"inf", std::nullopt},
    {"0x10", std::nullopt},
    {"+-1", std::nullopt},
    {"1.5.5", std::nullopt},
    {"1e999", std::nullopt},
};

TEST(OleDate, ParseEitherSeparator) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFloatEither(c.text), c.want);
    }
}

// Qt sets the C library's LC_NUMERIC from the environment; stamps must not follow it.
TEST(OleDate, NumbersIgnoreTheProcessLocale) {
    // The scope switches the process's numeric locale to one with a decimal comma and restores it
    // when it ends; active() is false when no such locale exists here.
    test::CommaNumericScope comma;
    if (!comma.active()) {
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    }
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFloatEither(c.text), c.want);
    }
    const OleDate t = EncodeDateTime(2006, 3, 15, 14, 30);
    EXPECT_EQ(FormatGeneral(t, '.'), "38791.6041666667");
    EXPECT_EQ(FormatGeneral(t, ','), "38791,6041666667");
    EXPECT_EQ(FormatGeneral(46369.5, '.'), "46369.5");
    EXPECT_EQ(FormatGeneral(1e20, '.'), "1E+20");
}

TEST(OleDate, ParseInt) {
    EXPECT_EQ(ParseInt("110"), 110);
    EXPECT_EQ(ParseInt("-7"), -7);
    EXPECT_EQ(ParseInt("11a"), std::nullopt);
    EXPECT_EQ(ParseInt(""), std::nullopt);
    // Out of range, so it is refused rather than wrapped.
    EXPECT_EQ(ParseInt("99999999999"), std::nullopt);
}

TEST(Locale, Patterns) {
    const OleDate t = EncodeDateTime(2006, 3, 5, 14, 7, 9);
    EXPECT_EQ(FormatDateTimePattern(t, "dd.MM.yyyy"), "05.03.2006");
    EXPECT_EQ(FormatDateTimePattern(t, "M/d/yy"), "3/5/06");
    EXPECT_EQ(FormatDateTimePattern(t, "HH:mm:ss"), "14:07:09");
    // h is the 12-hour clock without padding (14 becomes 2) and AP gives the upper-case PM marker.
    EXPECT_EQ(FormatDateTimePattern(t, "h:mm:ss AP"), "2:07:09 PM");
}

}  // namespace
}  // namespace obx
