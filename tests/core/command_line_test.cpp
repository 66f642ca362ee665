/*
 * Checks that ParseCommandLine turns argument lists into an action and a headless flag, with an
 * unknown, extra or missing argument giving Usage, and that each action's own fields are filled.
 * It also checks that LocalePatternFromQt rewrites sample Qt date and time patterns.
 */
#include "core/command_line.h"

#include <gtest/gtest.h>

#include "core/system_locale.h"

namespace obx {
namespace {

// The headless flag is kept even when the rest gives Usage, as "--headless --bogus" shows.
// "--judge" is refused after "--headless". "--show" takes one plain window name only, so "../etc"
// fails.
TEST(CommandLine, Forms) {
    using A = CommandLine::Action;
    const struct {
        std::vector<std::string> args;
        A action;
        bool headless;
    } cases[] = {
        {{}, A::Run, false},
        {{"--headless"}, A::Run, true},
        {{"--help"}, A::Help, false},
        {{"--version"}, A::Version, false},
        {{"--headless", "--bogus"}, A::Usage, true},
        {{"extra"}, A::Usage, false},
        {{"--parse", "m.eml"}, A::Parse, false},
        {{"--parse"}, A::Usage, false},
        {{"--parse", "a", "b"}, A::Usage, false},
        {{"--eval", "from-address=\"x\"", "m.eml"}, A::Eval, false},
        {{"--eval", "m.eml"}, A::Usage, false},
        {{"--judge", "m.eml"}, A::Judge, false},
        {{"--headless", "--judge", "m.eml"}, A::Usage, true},
        {{"--learn", "spam", "Junk"}, A::Learn, false},
        {{"--learn", "ham", "a.eml", "Inbox"}, A::Learn, false},
        {{"--learn", "spam"}, A::Usage, false},
        {{"--learn", "junk", "a.eml"}, A::Usage, false},
        {{"--score", "a.eml", "b.eml"}, A::Score, false},
        {{"--score"}, A::Usage, false},
        {{"--show", "settings"}, A::Show, false},
        {{"--show", "black"}, A::Show, false},
        {{"--show", "../etc"}, A::Usage, false},
        {{"--show"}, A::Usage, false},
        {{"--show", "log", "about"}, A::Usage, false},
    };
    // Every case checks both the action and the headless flag.
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.args));
        const CommandLine cl = ParseCommandLine(k.args);
        EXPECT_EQ(cl.action, k.action);
        EXPECT_EQ(cl.headless, k.headless);
    }
    // The eval expression is kept word for word, inner quotes included, and the last argument
    // becomes the file.
    const CommandLine eval = ParseCommandLine({"--eval", "lowcase(subject)=\"x\"", "m.eml"});
    EXPECT_EQ(eval.expression, "lowcase(subject)=\"x\"");
    EXPECT_EQ(eval.file, "m.eml");
    // "ham" leaves learnSpam false, and every argument after it, file or folder name, goes into
    // paths in order.
    const CommandLine learn = ParseCommandLine({"--learn", "ham", "a.eml", "Inbox"});
    EXPECT_FALSE(learn.learnSpam);
    EXPECT_EQ(learn.paths, (std::vector<std::string>{"a.eml", "Inbox"}));
    EXPECT_TRUE(ParseCommandLine({"--learn", "spam", "x"}).learnSpam);
    EXPECT_EQ(ParseCommandLine({"--show", "update"}).window, "update");
}

// Patterns are reduced to what the locale form holds. The zone "t" and the milliseconds ".zzz" go
// with their separators. A weekday name goes with its comma, and "MMMM" becomes "MM". Quoted text
// passes through unchanged.
TEST(SystemLocale, QtPatternsBecomeLocalePatterns) {
    const struct {
        const char* qt;
        const char* ours;
    } cases[] = {
        {"dd.MM.yyyy", "dd.MM.yyyy"},
        {"M/d/yy", "M/d/yy"},
        {"h:mm:ss AP t", "h:mm:ss AP"},
        {"HH:mm:ss t", "HH:mm:ss"},
        {"dddd, d MMMM yyyy", "d MM yyyy"},
        {"HH:mm:ss.zzz", "HH:mm:ss"},
        {"'Day' d", "'Day' d"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.qt);
        EXPECT_EQ(LocalePatternFromQt(k.qt), k.ours);
    }
}

}  // namespace
}  // namespace obx
