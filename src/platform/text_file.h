#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace obx {

using Lines = std::vector<std::string>;

// Whole-file reads and writes of the CR LF text files (bytes as stored, windows-1251).

// The file's bytes, or nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path);

// Splits text into lines the way the data files are read: a line ends at CR LF, LF or CR;
// a final line break does not start another line.
Lines SplitLines(const std::string& text);

// The file's lines; a missing file is an empty list.
Lines ReadLines(const std::filesystem::path& path);

// Every line followed by CR LF.
std::string JoinLinesCrLf(const Lines& lines);

// Whether a whole-file write waits until the bytes are on the disk. Skip only for files
// whose loss or emptying after a power cut does no harm (a copy kept for display); lists,
// settings and state files are flushed.
enum class FileSync { Flush, Skip };

// Replaces the file as one step: written to a temporary file in the same folder,
// flushed (unless told to skip it), then renamed over the old one. Throws
// std::runtime_error on failure.
void WriteFileAtomic(const std::filesystem::path& path, const std::string& bytes,
                     unsigned mode = 0644, FileSync sync = FileSync::Flush);
void WriteLinesAtomic(const std::filesystem::path& path, const Lines& lines, unsigned mode = 0644,
                      FileSync sync = FileSync::Flush);

// Renames a file or folder unless something (even a dangling link) already has the new
// name: never replaces. Empty on success; std::errc::file_exists when the name is taken.
std::error_code RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace obx
