#pragma once

#include <string>
#include <vector>

namespace obx {

struct CommandLine {
    enum class Action {
        Run, Help, Version, Usage, Parse, Eval, Judge, Learn, Score, Accounts, Redirect, Restore, Show
    };
    Action action = Action::Run;
    bool headless = false;
    std::string error;       // for Usage: what was wrong
    std::string file;        // Parse, Eval, Judge: the message file
    std::string expression;  // Eval
    // Learn: the verdict and the mail to learn from; Score: the message files.
    bool learnSpam = false;
    std::vector<std::string> paths;
    std::string accountId;   // Redirect, Restore
    std::string window;      // Show: which window the running copy opens
};

// The windows `obx --show` can open in the running copy.
bool ShowableWindow(const std::string& name);

// The program's arguments (without the program name).
CommandLine ParseCommandLine(const std::vector<std::string>& args);
std::string UsageText();

}  // namespace obx
