/*
 * Answers whether another process holds a profile without taking any lock itself.
 * FileLockedByOther asks the kernel through fcntl's F_GETLK, and LockLinkAlive reads the pid at
 * the end of a symbolic link's target and probes it with signal 0. Both return false on any
 * failure.
 */
#include "platform/file_lock_probe.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace obx {

bool FileLockedByOther(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // l_start 0 with l_len 0 tests the whole file; F_GETLK reports only locks of other processes
    // and rewrites l_type to F_UNLCK when none would block a write lock.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;
    const bool held = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

bool LockLinkAlive(const std::filesystem::path& link) {
    char target[256];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string t(target, static_cast<size_t>(n));
    const size_t plus = t.rfind(":+");
    // The pid follows the last ":+": "box:+1234" gives "1234"; "box:+" has no digits and is
    // refused.
    if (plus == std::string::npos || plus + 2 >= t.size())
        return false;
    const std::string digits = t.substr(plus + 2);
    // Nine digits at most keep strtol and the pid_t cast in range.
    if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long pid = std::strtol(digits.c_str(), nullptr, 10);
    if (pid <= 0)
        return false;
    // Signal 0 only checks existence; EPERM means the process exists but belongs to another user,
    // so it still counts as alive.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace obx
