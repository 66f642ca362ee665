/*
 * Works out where the program keeps and finds its files. Per-user folders come from XDG
 * environment variables, with fallbacks below the home folder. The program's own folders come from
 * the running executable's location. Most results end with a separator through WithSlash.
 * ResourceFolder builds on ProgramFolder, and PathText turns a path into windows-1251 core text.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "platform/cp1251.h"

namespace obx {
namespace {

std::string WithSlash(std::string p) {
    if (p.empty() || p.back() != '/') {
        p += '/';
    }
    return p;
}

std::string Home() {
    const char* h = std::getenv("HOME");
    // An unset or empty HOME gives "/tmp", so the derived folders are still absolute.
    return h && *h ? h : "/tmp";
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // The XDG rules say a relative path is invalid and must be ignored.
    return v && *v == '/' ? std::string(v) : fallback;
}

}  // namespace

std::string UserAppDataFolder() {
    return WithSlash(EnvOr("XDG_DATA_HOME", Home() + "/.local/share"));
}

std::string ConfigFolder() {
    // No separator follows the "OBX" part.
    return WithSlash(EnvOr("XDG_CONFIG_HOME", Home() + "/.config")) + kObxFolderName;
}

std::string RuntimeFolder() {
    const char* v = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path that names an existing directory is used; this branch returns it
    // without a trailing separator.
    if (v && *v == '/' && std::filesystem::is_directory(v)) {
        return v;
    }
    return ConfigFolder();
}

std::string ProgramFolder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, the working directory stands in, and it may differ from the
    // executable's folder.
    if (ec) {
        return WithSlash(std::filesystem::current_path().string());
    }
    return WithSlash(exe.parent_path().string());
}

std::string ResourceFolder() {
    const std::string here = ProgramFolder();
    namespace fs = std::filesystem;
    if (fs::is_directory(here + "langs") || fs::is_directory(here + "images") || fs::is_directory(here + "res")) {
        return here;
    }
    // The trailing separator matters here: "/usr/bin/" loses its empty last part with the first
    // parent_path() and "bin" with the second, giving "/usr/share/obx".
    const fs::path installed = fs::path(here).parent_path().parent_path() / "share" / "obx";
    if (fs::is_directory(installed)) {
        return WithSlash(installed.string());
    }
    return here;
}

std::filesystem::path ObxFolderOf(const std::filesystem::path& dataRoot) {
    return dataRoot / kObxFolderName;
}

std::filesystem::path StateFolderOf(const std::filesystem::path& dataRoot) {
    return ObxFolderOf(dataRoot) / kStateFolderName;
}

std::string PathText(const std::filesystem::path& path) {
    return Utf8ToCp1251(path.native());
}

}  // namespace obx
