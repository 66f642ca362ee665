#pragma once

#include <filesystem>
#include <string>

namespace obx {

// The user's application-data folder with a trailing separator: $XDG_DATA_HOME/ or
// ~/.local/share/.
std::string UserAppDataFolder();

// The data folders below the data root and the files kept there outside the lists.
inline constexpr const char* kObxFolderName = "OBX";
inline constexpr const char* kStateFolderName = "DATA";      // per-account state files
inline constexpr const char* kAnswerFolderName = "tosend";   // queued answers
inline constexpr const char* kEventLogFileName = "evnlog.dat";
inline constexpr const char* kTraceFileName = "trace.txt";

// "OBX" below the data root, and "OBX/DATA".
std::filesystem::path ObxFolderOf(const std::filesystem::path& dataRoot);
std::filesystem::path StateFolderOf(const std::filesystem::path& dataRoot);

// Folder of the settings hive: $XDG_CONFIG_HOME/OBX or ~/.config/OBX (not created here).
std::string ConfigFolder();

// Folder for the single-instance lock: $XDG_RUNTIME_DIR, else the config folder.
std::string RuntimeFolder();

// Folder of the running executable, with a trailing separator.
std::string ProgramFolder();

// Where files that lie beside the executable (langs/, images/, res/) are found: the
// executable's folder in a build tree, <prefix>/share/obx/ when installed. Trailing separator.
std::string ResourceFolder();

// A file name as core text (a hint, the log): the file system writes names in UTF-8, the
// core in windows-1251; what the code page lacks becomes '?'.
std::string PathText(const std::filesystem::path& path);

}  // namespace obx
