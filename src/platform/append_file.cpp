/*
 * Appends bytes to a file that must already exist, either in a single open-write-close call or
 * through a held descriptor. Opening with O_APPEND but without O_CREAT makes a missing file fail
 * instead of being created. O_CLOEXEC keeps the descriptor out of child processes. Both write
 * loops resume after partial writes and retry on EINTR.
 */
#include "platform/append_file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace obx {

bool AppendToExistingFile(const std::filesystem::path& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // `close` is attempted even after a failed write, and a failing `close` also makes the call
    // return false.
    return ::close(fd) == 0 && ok;
}

bool AppendOnlyFile::Open(const std::filesystem::path& path) {
    // Opening again releases the previous descriptor first. After a failed open, `fd_` is negative
    // and `Append` returns false.
    Close();
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    return fd_ >= 0;
}

void AppendOnlyFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool AppendOnlyFile::Append(const std::string& bytes) {
    if (fd_ < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace obx
