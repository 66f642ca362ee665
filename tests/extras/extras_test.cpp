/*
 * Checks the non-UI helpers behind the About, update and error-report windows: the filtration rate
 * and judge texts, reading an update announcement and deciding when to ask for one, and building
 * an error report's caption and URL-encoded body. The helpers are called directly, the update
 * check with a recording HTTP client, so no window or network is needed.
 */
#include <gtest/gtest.h>

#include "analysis/service_fakes.h"
#include "extras/about_stats.h"
#include "extras/error_report.h"
#include "extras/update_check.h"
#include "platform/locale.h"
#include "support/comma_locale.h"

namespace obx {
namespace {

// The rate is Del over Del plus Claims as a percentage, cut after one decimal: 1/(1+7) gives 12.5.
// With no claims and no deletions it is 0 rather than a division by zero, and 100 shows no decimal
// part.
TEST(AboutStats, RateIsCutToOneDecimalWithTheLocalesSeparator) {
    const struct {
        int del, claims;
        const char* dot;
        const char* comma;
    } cases[] = {
        {2, 1, "66.6", "66,6"},  // 66.66…: cut, not rounded to 66.7
        {0, 0, "0", "0"},
        {5, 0, "100", "100"},
        {1, 2, "33.3", "33,3"},
        {1, 7, "12.5", "12,5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.del) + "/" + std::to_string(c.claims));
        EXPECT_EQ(FiltrationRate(c.del, c.claims, '.'), c.dot);
        EXPECT_EQ(FiltrationRate(c.del, c.claims, ','), c.comma);
    }
}

// The rate follows the separator passed in, not the process's numeric locale: under the comma
// locale, passing '.' still gives 66.6.
TEST(AboutStats, UnderACommaLocaleTheProgramsOwnSeparatorIsUsed) {
    test::CommaNumericScope comma;
    if (!comma.active())
        GTEST_SKIP() << "no comma locale here";
    Settings sets;
    sets.Get = 7;
    sets.Del = 2;
    sets.Claims = 1;
    ListStore lists;
    lists.Adopt(ListFile::Rules, Lines{"Ra=x\t1\t0000-00-00", "Rb=y\t2\t0000-00-00"});
    lists.Adopt(ListFile::EmlBlock, Lines{"e=x@y\t0000-00-00"});
    const AboutFigures f = AboutFiguresOf(sets, lists, ',');
    EXPECT_EQ(f.rate, "66,6");
    EXPECT_EQ(f.received, 7);
    EXPECT_EQ(f.rules, 2u);
    EXPECT_EQ(f.ipFilters, 0u);
    EXPECT_EQ(f.emailFilters, 1u);
    EXPECT_EQ(AboutFiguresOf(sets, lists, '.').rate, "66.6");
}

// Ready needs both counts to reach the needed number, and off hides the counts.
TEST(AboutStats, JudgeProgressSaysHowFarTheJudgeIs) {
    const struct {
        bool on;
        size_t spam, ham;
        const char* shown;
    } cases[] = {
        {true, 12, 7, "12 spam, 7 good of 20 each needed"},
        {true, 0, 0, "0 spam, 0 good of 20 each needed"},
        {true, 25, 19, "25 spam, 19 good of 20 each needed"},  // one class short: not yet
        {true, 20, 20, "ready (20 spam, 20 good)"},
        {false, 30, 30, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(JudgeProgress(c.on, c.spam, c.ham, 20), c.shown);
    }
}

// An announcement counts when its build line differs from the running build and the lines read do
// not look like markup. A lone version line is enough, but an empty body is not.
TEST(UpdateCheck, AnnouncementRules) {
    const struct {
        const char* body;
        bool shown;
    } cases[] = {
        {"1.4\r\n1.4.0\r\n2026-12-01\r\nFaster\r\nSmaller\r\n", true},
        {"1.3\r\n1.3.0\r\n2026-12-01\r\n", false},  // our own build
        {"1.2\r\n1.2.9\r\n", true},                 // an older build also counts
        {"<html>\r\n1.4.0\r\n", false},
        {"1.4\r\n<b>1.4.0</b>\r\n", false},
        {"1.4", true},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ReadAnnouncement(c.body, "1.3.0").has_value(), c.shown);
    }
    const auto a = ReadAnnouncement("1.4\n1.4.0\n2026-12-01\nFaster\nSmaller", "1.3.0");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->date, "2026-12-01");
    EXPECT_EQ(a->notes, (std::vector<std::string>{"Faster", "Smaller"}));
}

TEST(UpdateCheck, AskedOnlyADayAfterTheLastAnswerAndOnlyWithAService) {
    // 15:00 is 0.625 of a day, so now is 46369.625, which the request's query shows with a comma.
    const OleDate now = EncodeDateTime(2026, 12, 13, 15, 0);
    Settings sets;
    test::RecordingHttpClient http;
    http.Answer("1.4\r\n1.4.0\r\n2026-12-01\r\n");
    // 23 hours is under a day, so no request goes out.
    sets.LastCheckUpdate = now - 23.0 / 24;
    EXPECT_FALSE(CheckForUpdate(sets, http, "http://127.0.0.1:9", "1.3.0", "english", now, ','));
    EXPECT_TRUE(http.requests.empty());
    sets.LastCheckUpdate = now - 25.0 / 24;
    EXPECT_FALSE(CheckForUpdate(sets, http, "", "1.3.0", "english", now, ','));  // no service
    EXPECT_TRUE(http.requests.empty());
    const auto a = CheckForUpdate(sets, http, "http://127.0.0.1:9", "1.3.0", "russian", now, ',');
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_TRUE(a);
    EXPECT_EQ(http.requests[0].method, "GET");
    EXPECT_EQ(http.requests[0].url.rfind("http://127.0.0.1:9/files/russian.txt?46369,625", 0), 0u)
        << http.requests[0].url;
    EXPECT_EQ(http.requests[0].options.userAgent, kAgentLibrary);
}

// A full stop is added unless one already ends the text, and each bare LF becomes CRLF.
TEST(ErrorReport, CaptionAndBody) {
    EXPECT_EQ(ErrorCaption("disk full"), "disk full.");
    EXPECT_EQ(ErrorCaption("done."), "done.");
    EXPECT_EQ(ErrorCaption("a\nb\r\nc"), "a\r\nb\r\nc.");
    ReportInput in;
    in.build = "1.3.0";
    in.caption = ErrorCaption("disk full");
    in.system.cpuName = std::string(60, 'x');
    in.stack = {"#0 f()", "#1 g()"};
    in.email = "me@example.ru";
    in.now = 46369.5;
    in.decimalSeparator = ',';
    const ReportFields fields = CreateReport(in);
    // Field 9 is CpuName, cut from 60 characters to 48.
    ASSERT_EQ(fields.size(), 18u);
    EXPECT_EQ(fields[9].second.size(), 48u);  // CpuName
    const std::string body = ReportBody(fields);
    // Values are percent-encoded, dots included. The stack lines are joined with CRLF first, and
    // rand is now written with the comma separator.
    EXPECT_EQ(body.rfind("Build=1%2E3%2E0&Caption=disk%20full%2E&OSVersion=", 0), 0u) << body;
    EXPECT_NE(body.find("&ExcText=%230%20f%28%29%0D%0A%231%20g%28%29&email=me@example.ru&rand=46369,5"),
              std::string::npos)
        << body;
}

}  // namespace
}  // namespace obx
