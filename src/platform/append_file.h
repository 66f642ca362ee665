#pragma once

#include <filesystem>
#include <string>

namespace obx {

// Appends bytes to a file that already exists, never creating it. False when the file
// is missing or the write fails.
bool AppendToExistingFile(const std::filesystem::path& path, const std::string& bytes);

// A file that exists, held open for appending: for a writer of many short lines, which
// would otherwise open and close it for each. Not thread-safe; the owner locks.
class AppendOnlyFile {
public:
    AppendOnlyFile() = default;
    ~AppendOnlyFile() { Close(); }
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    // Opens the file if it exists (never creating it), closing the one held; false when
    // it is missing or cannot be opened.
    bool Open(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    // False when no file is open or the write fails.
    bool Append(const std::string& bytes);

private:
    int fd_ = -1;
};

}  // namespace obx
