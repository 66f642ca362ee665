#include "core/command_line.h"

namespace obx {

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine cl;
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

std::string UsageText() {
    return "Usage: obx [--headless]\n"
           "       obx --help | --version\n"
           "\n"
           "Starts the OBX POP3 proxy (only one copy runs per user).\n"
           "  --headless  run without any window\n"
           "  --help      show this text\n"
           "  --version   show the version\n";
}

}  // namespace obx
