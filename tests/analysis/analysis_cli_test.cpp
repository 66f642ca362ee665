/*
 * Tests the command-line analysis entry points: parse prints a message's values as sorted
 * key=value lines, and eval prints true or false for each expression. A missing or unreadable file
 * gives a nonzero result, prints nothing to the output stream and writes "cannot read" to the
 * error stream.
 */
#include "analysis/analysis_cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace obx {
namespace {

// Without OBX_TEST_DATA the data folder is taken relative to the working directory.
std::string Fixture(const char* name) {
    const char* root = std::getenv("OBX_TEST_DATA");
    return (std::filesystem::path(root ? root : "tests/data") / "messages" / name).string();
}

TEST(AnalysisCliTest, ParsePrintsSortedValues) {
    std::ostringstream out, err;
    EXPECT_EQ(RunParseCommand(Fixture("leading_blank_lines.eml"), out, err), 0);
    EXPECT_EQ(out.str(),
              // Byte order after lower-casing: "-" sorts before "=".
              "from-address-domain=example.com\n"
              "from-address-name=someone\n"
              "from-address=someone@example.com\n"
              "from-name=\n"
              "from=someone@example.com\n"
              "new-subject=\xEFpubet\n"
              "original-subject=\xCF\xF0\xE8\xE2\xE5\xF2\n"
              "qv-email=|someone@example.com|||\n"
              "subject=\xEF\xF0\xE8\xE2\xE5\xF2\n");
    EXPECT_EQ(err.str(), "");
}

TEST(AnalysisCliTest, EvalPrintsTheVerdict) {
    std::ostringstream out, err;
    EXPECT_EQ(RunEvalCommand("([x-mailer] contain \"Outlook Express\")", Fixture("koi8_plain.eml"),
                             out, err),
              0);
    // Both calls write to the same stream, hence the two verdicts in one string.
    EXPECT_EQ(RunEvalCommand("(notpresent([from]))", Fixture("koi8_plain.eml"), out, err), 0);
    EXPECT_EQ(out.str(), "true\nfalse\n");
}

TEST(AnalysisCliTest, UnreadableFileIsAnError) {
    // An empty name yields the messages folder itself, which cannot be read as a message.
    for (const std::string& file : {Fixture("no_such_file.eml"), Fixture("")}) {
        SCOPED_TRACE(file);
        std::ostringstream out, err;
        EXPECT_NE(RunParseCommand(file, out, err), 0);
        EXPECT_NE(RunEvalCommand("([a] eq \"b\")", file, out, err), 0);
        EXPECT_EQ(out.str(), "");
        EXPECT_NE(err.str().find("cannot read"), std::string::npos) << err.str();
    }
}

}  // namespace
}  // namespace obx
