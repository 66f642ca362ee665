/*
 * Writes or removes the desktop entry that starts the program with the desktop session. The
 * program path is quoted for the Exec key when needed.
 */
#include "core/ui/autostart.h"

#include <cstdlib>

#include "platform/text_file.h"

namespace obx {
namespace fs = std::filesystem;
namespace {

// The entry's Exec key wants paths with blanks quoted, and quotes and backslashes escaped.
std::string Quoted(const std::string& program) {
    // A path with no blank, tab, quote or backslash stays as it is: "/usr/bin/obx" is unchanged,
    // while "/opt/my obx" becomes "\"/opt/my obx\"". A backtick or dollar sign is escaped only
    // inside quotes.
    if (program.find_first_of(" \t\"\\") == std::string::npos)
        return program;
    std::string out = "\"";
    for (char c : program) {
        if (c == '"' || c == '\\' || c == '`' || c == '$')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

fs::path AutostartFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one.
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        // Without HOME the entry goes under /tmp/.config.
        base = fs::path(home && *home ? home : "/tmp") / ".config";
    }
    return base / "autostart" / "obx.desktop";
}

bool AutostartEnabled() {
    std::error_code ec;
    return fs::exists(AutostartFile(), ec);
}

bool SetAutostart(bool on, const std::string& program) {
    const fs::path file = AutostartFile();
    std::error_code ec;
    if (!on) {
        fs::remove(file, ec);
        // Success means the file is absent afterwards, so removing an entry that never existed
        // returns true.
        return !fs::exists(file, ec);
    }
    fs::create_directories(file.parent_path(), ec);
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=OBX\n"
        "Comment=Personal anti-spam filter (POP3 proxy)\n"
        "Exec=" +
        Quoted(program) +
        "\n"
        "Icon=obx\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    try {
        // Any exception from the write is reported only as false.
        WriteFileAtomic(file, entry);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace obx
