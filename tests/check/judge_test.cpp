/*
 * Drives RunJudge, the command-line judge, over one message file at a time, against list and rule
 * files written into a temporary OBX folder. The fixture writes the white list, black list, rules
 * and block list files once. Run writes the message, calls RunJudge with the fake value parser and
 * check log, and returns the first output line together with the exit code. The table test shows
 * the verdict and the exit code (0 passed, 1 stopped) following the filter level, and judging
 * leaves the list and rules files exactly as they were.
 */
#include "check/judge_cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "check_fakes.h"
#include "platform/ole_date.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

struct Judge : ::testing::Test {
    test::TempEnv env;
    fs::path obx = env.root() / "OBX";
    // Each table case overwrites FilterLevel before it runs; the subject case relies on CODE42 as
    // the secret code.
    JudgeOptions options{env.root(), 2, "CODE42"};
    Judge() {
        test::WriteFile(obx / "whitelist.dat", "ADDR: friend@ok.test\r\n");
        test::WriteFile(obx / "blacklist.dat", "ADDR: spam@bad.test\r\nADDR: old@bad.test\t100\r\n");
        test::WriteFile(obx / "rules.dat", "Q1=kind:x\t2\t0000-00-00\r\nR77=kind:spam\t3\t0000-00-00\r\n");
        test::WriteFile(obx / "emlblock.dat", "E5=old@bad.test\tx\t0000-00-00\r\n");
    }
    std::string Run(const std::string& message, int* code = nullptr) {
        const fs::path file = env.root() / "m.eml";
        test::WriteFile(file, message);
        std::ostringstream out, err;
        const int rc = RunJudge(file.string(), options, test::SimpleValues, test::SimpleCheckLog, out, err);
        if (code) *code = rc;
        // Only the first line of output is compared, so anything printed after the verdict is
        // ignored.
        return out.str().substr(0, out.str().find('\n'));
    }
};

// The first message opens with an empty line and is still matched on its From header. At level 4
// an unlisted sender is stopped with the black-list cause, while the secret code still passes. The
// kind:spam rule carries 3 in its second field and stops only at level 3, not at level 2. Level 0
// passes even a black-listed sender.
TEST_F(Judge, VerdictAndCause) {
    const struct {
        int level;
        const char* message;
        const char* verdict;
        int code;
    } cases[] = {
        {2, "\r\nFrom: friend@ok.test\r\nKind: spam\r\n\r\nbody", "passed, white list", 0},
        {4, "From: x@y.test\r\nSubject: re CODE42\r\n", "passed, secret code", 0},
        {2, "From: spam@bad.test\r\n", "stopped, personal blacklist", 1},
        {4, "From: x@y.test\r\n", "stopped, personal blacklist", 1},
        {2, "From: x@y.test\r\nKind: spam\r\n", "passed", 0},
        {3, "From: x@y.test\r\nKind: spam\r\n", "stopped, rules \xE2\x84\x96R7", 1},
        // The expired black list entry is gone, so the block list names it.
        {2, "From: old@bad.test\r\n", "stopped, rules \xE2\x84\x96""EMAIL:E5", 1},
        {0, "From: spam@bad.test\r\n", "passed", 0},
        {2, "From: x@y.test\r\n\r\nKind: spam\r\n", "passed", 0},  // the body is not read
    };
    const std::string black = test::ReadFile(obx / "blacklist.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        options.FilterLevel = c.level;
        int code = -1;
        EXPECT_EQ(Run(c.message, &code), c.verdict);
        EXPECT_EQ(code, c.code);
    }
    // Judging reads the list files but must not rewrite them, not even to drop the expired entry.
    EXPECT_EQ(test::ReadFile(obx / "blacklist.dat"), black);
    EXPECT_EQ(test::ReadFile(obx / "rules.dat"), "Q1=kind:x\t2\t0000-00-00\r\nR77=kind:spam\t3\t0000-00-00\r\n");
}

// A message path that does not exist returns exit code 2, apart from the 0 and 1 verdict codes,
// and writes text to the error stream.
TEST_F(Judge, MissingFile) {
    std::ostringstream out, err;
    EXPECT_EQ(RunJudge((env.root() / "none").string(), options, test::SimpleValues,
                       test::SimpleCheckLog, out, err),
              2);
    EXPECT_FALSE(err.str().empty());
}

}  // namespace
}  // namespace obx
