#pragma once

#include <cstdio>
#include <filesystem>

namespace obx {

// An exclusive lock between processes on a lock file (created 0600 when missing), held
// for the object's life; it dies with the process. Without a lock file (a folder that
// cannot be written) Held() is false and nothing is locked: the caller's writes to that
// folder would fail anyway.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether the stream writes to a terminal (progress lines are drawn only there).
bool IsTerminal(std::FILE* stream);

}  // namespace obx
