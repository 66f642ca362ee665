#include "core/command_line.h"

namespace obx {
namespace {

CommandLine Usage(std::string error) {
    CommandLine cl;
    cl.action = CommandLine::Action::Usage;
    cl.error = std::move(error);
    return cl;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
    // The message tools take the whole command line.
    if (!args.empty() && (args[0] == "--parse" || args[0] == "--judge")) {
        if (args.size() != 2) {
            return Usage(args[0] + " takes one message file");
        }
        cl.action = args[0] == "--parse" ? CommandLine::Action::Parse : CommandLine::Action::Judge;
        cl.file = args[1];
        return cl;
    }
    if (!args.empty() && args[0] == "--eval") {
        if (args.size() != 3) {
            return Usage("--eval takes an expression and a message file");
        }
        cl.action = CommandLine::Action::Eval;
        cl.expression = args[1];
        cl.file = args[2];
        return cl;
    }
    // Opening a window of the running copy.
    if (!args.empty() && args[0] == "--show") {
        if (args.size() != 2 || !ShowableWindow(args[1])) {
            return Usage("--show takes one of: log, stopped, settings, update, about, white, black");
        }
        cl.action = CommandLine::Action::Show;
        cl.window = args[1];
        return cl;
    }
    for (const auto& a : args) {
        if (a == "--headless") {
            cl.headless = true;
        } else if (a == "--help" || a == "-h") {
            cl.action = CommandLine::Action::Help;
            return cl;
        } else if (a == "--version") {
            cl.action = CommandLine::Action::Version;
            return cl;
        } else {
            cl.action = CommandLine::Action::Usage;
            cl.error = "unknown option: " + a;
            return cl;
        }
    }
    return cl;
}

bool ShowableWindow(const std::string& name) {
    for (const char* w : {"log", "stopped", "settings", "update", "about", "white", "black", "accounts", "wizard"}) {
        if (name == w)
            return true;
    }
    return false;
}

std::string UsageText() {
    return "Usage: obx [--headless]\n"
           "       obx --parse FILE\n"
           "       obx --eval EXPRESSION FILE\n"
           "       obx --judge FILE\n"
           "       obx --show WINDOW\n"
           "       obx --help | --version\n"
           "\n"
           "Starts the OBX POP3 proxy (only one copy runs per user).\n"
           "  --headless  run without any window\n"
           "  --parse     print the header values of a message file, one \"key=value\" a line\n"
           "  --eval      print \"true\" or \"false\" for a rule expression against a message file\n"
           "  --judge     tell whether the proxy would stop a message file, and why\n"
           "  --show      make the running copy open a window: log, stopped, settings,\n"
           "              update, about, white or black\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "\n"
           "The message tools run beside a running proxy and change no file.\n";
}

}  // namespace obx
