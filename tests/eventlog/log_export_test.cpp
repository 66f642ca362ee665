/*
 * Checks the log exporter. The tests cover byte-exact CSV, HTML and text output against fixture
 * files, entity escaping of mail text in HTML, a page with no link when no address is given,
 * stamps formatted by the locale, choosing a format from a file extension, and the row colour and
 * bold flag for each kind. ExportLog takes raw lines, a format, a Locale and an address, so no log
 * object is involved.
 */
#include "eventlog/log_export.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace obx {
namespace {

// The fixture log: both decimal separators, an entry of each colour, detail lines, a
// line that is no event, a kind no view shows, and a stranger's subject with markup.
Lines FixtureLog() {
    // Reads the shared fixture file and splits it into lines.
    return SplitLines(test::ReadFile(test::TestData() / "eventlog" / "evnlog.dat"));
}

TEST(LogExportTest, EachFormatIsByteExact) {
    const Locale locale{'.', "dd.MM.yyyy", "HH:mm:ss"};
    const struct {
        LogExportFormat format;
        const char* fixture;
    } cases[] = {
        {LogExportFormat::Csv, "export.csv"},
        {LogExportFormat::Html, "export.html"},
        {LogExportFormat::Text, "export.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        const std::string expected = test::ReadFile(test::TestData() / "eventlog" / c.fixture);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ExportLog(FixtureLog(), c.format, locale, "https://obx.example.org/"), expected);
    }
}

TEST(LogExportTest, NoMailCanPutMarkupIntoTheExportedPage) {
    const Lines log{
        "38791.6\t38791.6\t-1\tFrom: <img src=x onerror=alert(1)>, Subject: a&b \"q\" , rules"};
    const std::string page =
        ExportLog(log, LogExportFormat::Html, Locale{}, "https://obx.example.org/");
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_NE(
        page.find("&lt;img src=x onerror=alert(1)&gt;, Subject: a&amp;b &quot;q&quot; , rules"),
        std::string::npos);
}

TEST(LogExportTest, WithoutAPageThePageHasNoLink) {
    const Lines log{"38791.6\t38791.6\t0\tOmbrix started"};
    const std::string page = ExportLog(log, LogExportFormat::Html, Locale{}, "");
    EXPECT_EQ(page.find("<a "), std::string::npos);
    const std::string end = "</td></tr>\r\n</table></center>\r\n</body></html>\r\n";
    EXPECT_EQ(page.substr(page.size() - end.size()), end);
}

TEST(LogExportTest, TheStampsFollowTheLocale) {
    // A comma stamp is read and printed with the locale's patterns: 38791,6041666667 gives
    // 2006-03-15 and 14:30:00. The number column starts at 1, and every field is quoted and
    // separated by semicolons.
    const Lines log{"38791,6041666667\t38791,6041666667\t0\tOmbrix started"};
    const Locale locale{',', "yyyy-MM-dd", "h:mm:ss"};
    EXPECT_EQ(ExportLog(log, LogExportFormat::Csv, locale, ""),
              "\"1\";\"2006-03-15\";\"14:30:00\";\"Ombrix started\"\r\n");
}

// Only a final .csv or .html extension, in any case, picks a format. .htm, .txt, no extension, or
// .csv on a directory name all give Text.
TEST(LogExportTest, TheFormatComesFromTheExtensionInAnyCase) {
    const struct {
        const char* name;
        LogExportFormat format;
    } cases[] = {
        {"/tmp/log.csv", LogExportFormat::Csv},   {"/tmp/log.CSV", LogExportFormat::Csv},
        {"/tmp/log.html", LogExportFormat::Html}, {"/tmp/LOG.HTML", LogExportFormat::Html},
        {"/tmp/log.htm", LogExportFormat::Text},  {"/tmp/log.txt", LogExportFormat::Text},
        {"/tmp/log", LogExportFormat::Text},      {"/tmp/a.csv/log", LogExportFormat::Text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExportFormatFor(c.name), c.format);
    }
}

// Kinds 2 and -2 share one colour, 3 and -1 share another and are bold, and 7 has a third; 0, 5
// and 12 get 0xffffff.
TEST(LogExportTest, RowColoursAndBoldByKind) {
    const struct {
        int kind;
        uint32_t colour;
        bool bold;
    } cases[] = {
        {2, 0xc0dcc0, false}, {-2, 0xc0dcc0, false}, {3, 0xff8888, true},  {-1, 0xff8888, true},
        {7, 0xa6caf0, false}, {0, 0xffffff, false},  {5, 0xffffff, false}, {12, 0xffffff, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(RowColour(c.kind), c.colour);
        EXPECT_EQ(RowBold(c.kind), c.bold);
    }
}

}  // namespace
}  // namespace obx
