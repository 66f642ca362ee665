/*
 * Turns the program's arguments into a CommandLine record. A tool option counts only as the first
 * argument and then claims the whole line with a fixed number of arguments; the wrong count gives
 * Usage with the reason in error. Otherwise every argument must be --headless, --help, -h or
 * --version. Help or version ends parsing at once, and any other word is an unknown option. No
 * arguments means Run.
 */
#include "core/command_line.h"

namespace obx {
namespace {

// Every field other than action and error keeps its default.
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
    // The learned judge's tools take the whole command line too.
    if (!args.empty() && args[0] == "--learn") {
        // Needs a verdict of spam or ham and at least one path after it; any other verdict word is
        // refused.
        if (args.size() < 3 || (args[1] != "spam" && args[1] != "ham")) {
            return Usage("--learn takes spam or ham and at least one path");
        }
        cl.action = CommandLine::Action::Learn;
        cl.learnSpam = args[1] == "spam";
        // Everything after the verdict is a path, including words that look like options.
        cl.paths.assign(args.begin() + 2, args.end());
        return cl;
    }
    if (!args.empty() && args[0] == "--score") {
        if (args.size() < 2) {
            return Usage("--score takes at least one message file");
        }
        cl.action = CommandLine::Action::Score;
        cl.paths.assign(args.begin() + 1, args.end());
        return cl;
    }
    // Mail-client accounts: listed, routed through the proxy, given back.
    if (!args.empty() && args[0] == "--accounts") {
        if (args.size() != 1) {
            return Usage("--accounts takes no argument");
        }
        cl.action = CommandLine::Action::Accounts;
        return cl;
    }
    if (!args.empty() && (args[0] == "--redirect" || args[0] == "--restore")) {
        if (args.size() != 2) {
            return Usage(args[0] + " takes one account id (see --accounts)");
        }
        cl.action = args[0] == "--redirect" ? CommandLine::Action::Redirect
                                            : CommandLine::Action::Restore;
        cl.accountId = args[1];
        return cl;
    }
    // Opening a window of the running copy.
    if (!args.empty() && args[0] == "--show") {
        // Valid names come from ShowableWindow, not from the wording of the message.
        if (args.size() != 2 || !ShowableWindow(args[1])) {
            return Usage("--show takes one of: log, stopped, settings, update, about, white, black");
        }
        cl.action = CommandLine::Action::Show;
        cl.window = args[1];
        return cl;
    }
    // Example: "--headless --version" gives Version with headless set. "--version --bogus" gives
    // Version, because parsing stops at --version. "--headless --show log" reports --show as
    // unknown, since it counts only in first place.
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
    // Reached only for Run, with headless possibly set.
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
           "       obx --learn spam|ham PATH...\n"
           "       obx --score FILE...\n"
           "       obx --accounts | --redirect ID | --restore ID\n"
           "       obx --show WINDOW\n"
           "       obx --help | --version\n"
           "\n"
           "Starts the OBX POP3 proxy (only one copy runs per user).\n"
           "  --headless  run without any window\n"
           "  --parse     print the header values of a message file, one \"key=value\" a line\n"
           "  --eval      print \"true\" or \"false\" for a rule expression against a message file\n"
           "  --judge     tell whether the proxy would stop a message file, and why\n"
           "  --learn     teach the learned judge: .eml files, maildirs and mbox files\n"
           "              (a mail client's \"Junk\" as spam, its inbox as ham)\n"
           "  --score     print each file's spam probability, the verdict and its name\n"
           "  --accounts  list the mail clients' accounts: id, client, server:port, login, and\n"
           "              redirected, direct or imap (TAB between them)\n"
           "  --redirect  route an account through OBX (its mail client must be closed)\n"
           "  --restore   give an account back its own settings\n"
           "  --show      make the running copy open a window: log, stopped, settings,\n"
           "              update, about, white or black\n"
           "  --help      show this text\n"
           "  --version   show the version\n"
           "\n"
           "The message tools run beside a running proxy and change no file; --learn\n"
           "adds to what the proxy learns.\n";
}

}  // namespace obx
