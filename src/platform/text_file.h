#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace obx {

using Lines = std::vector<std::string>;

// Whole-file reads and writes of the CR LF text files (bytes as stored, windows-1251).

// The file's bytes, or nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// The file's lines for a whole-file rewrite: a missing file is an empty list, but one that
// exists and cannot be read throws std::runtime_error, so it is never taken for empty and
// overwritten.
Lines ReadLinesToRewrite(const std::filesystem::path& path);

// Splits text into lines the way the data files are read: a line ends at CR LF, LF or CR;
// a final line break does not start another line.
Lines SplitLines(const std::string& text);

// The file's lines; a missing file is an empty list.
Lines ReadLines(const std::filesystem::path& path);

// Every line followed by CR LF.
std::string JoinLinesCrLf(const Lines& lines);
// The lines of a block of CR LF ended ones (a lone CR stays in its line); a last line
// without CR LF counts too.
Lines SplitCrLfLines(std::string_view block);

// Whether a whole-file write waits until the bytes are on the disk. Skip only for files
// whose loss or emptying after a power cut does no harm (a copy kept for display); lists,
// settings and state files are flushed.
enum class FileSync { Flush, Skip };

// The user's mail headers, lists and log are for the user alone, whatever the umask.
inline constexpr unsigned kDataFileMode = 0600;
inline constexpr unsigned kDataFolderMode = 0700;

// Replaces the file as one step: written to a temporary file "<name>.tmp.<pid>.<n>" in
// the same folder, flushed (unless told to skip it), then renamed over the old one. The
// file gets exactly mode. Throws std::runtime_error on failure.
void WriteFileAtomic(const std::filesystem::path& path, const std::string& bytes,
                     unsigned mode = kDataFileMode, FileSync sync = FileSync::Flush);
void WriteLinesAtomic(const std::filesystem::path& path, const Lines& lines,
                      unsigned mode = kDataFileMode, FileSync sync = FileSync::Flush);

// Creates a data folder (one level: its parent must exist) with kDataFolderMode whatever
// the umask. An existing folder keeps its rights, unless tighten is set: then group and
// others lose theirs (a folder made by an older version). False when there is no folder
// at the path afterwards.
bool MakePrivateFolder(const std::filesystem::path& folder, bool tighten = false);
// Creates every missing level of the path as MakePrivateFolder does; existing ones stay.
bool MakePrivateFolders(const std::filesystem::path& folder);

// Removes the temporary files of whole-file writes whose process died before the rename:
// names "<name>.tmp.<pid>.<n>" in folder (not below it) whose pid is not a running
// process. Returns how many were removed.
size_t RemoveStaleTempFiles(const std::filesystem::path& folder);

// Why a file was not taken by ReadRegularFileHead or CopyRegularFile.
enum class RegularFileError { None, Missing, NotRegular, Unreadable, Unwritable, Stopped };

// The first `limit` bytes of a regular file at path. Never follows a symbolic link and
// never waits on a pipe or a device: those, folders and files that cannot be read give
// nullopt and the reason in `why`.
std::optional<std::string> ReadRegularFileHead(const std::filesystem::path& path, size_t limit,
                                               RegularFileError* why = nullptr);

// Copies the regular file at `from` (never through a symbolic link, never a pipe or a
// device) to a new file `to` (never replacing one) with kDataFileMode. A set `stop` ends
// the copy early: the partial copy is removed. None on success.
RegularFileError CopyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const std::atomic<bool>* stop = nullptr);

// Renames a file or folder unless something (even a dangling link) already has the new
// name: never replaces. Empty on success; std::errc::file_exists when the name is taken.
std::error_code RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace obx
