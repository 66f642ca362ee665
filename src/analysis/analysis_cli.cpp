/*
 * Runs the two command-line commands. LoadMessage first checks that the named file is not a folder
 * and opens for reading, so a bad path gives a message on err and exit code 1 instead of an empty
 * header; then the Values lines are printed, or one rule is checked against them.
 */
#include "analysis/analysis_cli.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "analysis/message_header.h"
#include "analysis/rule_language.h"

namespace obx {
namespace {

// Loads the message; false (with the reason on err) when the file cannot be read, which
// LoadFromFile itself would take quietly as an empty header.
bool LoadMessage(const std::string& file, MessageHeader& message, std::ostream& err) {
    std::error_code ec;
    const std::filesystem::path path(file);
    if (file.empty()) {
        err << "obx: no message file given\n";
        return false;
    }
    // A folder is caught here by name, before the open test, which alone need not fail for it.
    if (std::filesystem::is_directory(path, ec)) {
        err << "obx: cannot read " << file << ": is a directory\n";
        return false;
    }
    std::ifstream probe(path, std::ios::binary);
    if (!probe) {
        // errno still holds the reason left by the failed open.
        err << "obx: cannot read " << file << ": " << std::strerror(errno) << "\n";
        return false;
    }
    probe.close();
    message.LoadFromFile(path);
    return true;
}

}  // namespace

int RunParseCommand(const std::string& file, std::ostream& out, std::ostream& err) {
    MessageHeader message;
    if (!LoadMessage(file, message, err)) return 1;
    const NameValueList& values = message.Values();
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string_view line = values.Line(i);
        // Written by length rather than as a C string, so a stored line holding a NUL byte comes
        // out whole.
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        out << '\n';
    }
    out.flush();
    return 0;
}

int RunEvalCommand(const std::string& expression, const std::string& file, std::ostream& out,
                   std::ostream& err) {
    MessageHeader message;
    if (!LoadMessage(file, message, err)) return 1;
    out << (CheckLog(expression, message.Values()) ? "true" : "false") << '\n';
    out.flush();
    return 0;
}

}  // namespace obx
