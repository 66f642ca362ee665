/*
 * Whole-file reads and writes of the data files. Reading goes through ReadFileBytes, whose bytes
 * SplitLines turns into lines; ReadLinesToRewrite adds the rule that an unreadable file must not
 * pass for an empty one. Writing joins lines with JoinLinesCrLf and hands them to WriteFileAtomic,
 * which writes a temporary file in the same folder and renames it over the target.
 * RemoveStaleTempFiles later deletes leftover temporaries of dead processes, recognising them by
 * the same name pattern that WriteFileAtomic builds. OpenRegular underlies the guarded head read
 * and the copy, while the folder and no-replace rename helpers keep rights narrow and never
 * overwrite.
 */
#include "platform/text_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace obx {

// Reads 64 KiB at a time until end of file and retries after EINTR; any other read error discards
// what was read so far.
std::optional<std::string> ReadFileBytes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

Lines ReadLinesToRewrite(const std::filesystem::path& path) {
    if (auto bytes = ReadFileBytes(path))
        return SplitLines(*bytes);
    std::error_code ec;
    // An error from exists() also counts as "there", so an unknown state throws instead of
    // yielding an empty list.
    if (std::filesystem::exists(path, ec) || ec)
        throw std::runtime_error("Cannot read " + path.string() +
                                 ": the file is there but could not be read. Nothing was changed.");
    return {};
}

Lines SplitLines(const std::string& text) {
    Lines lines;
    size_t start = 0;
    const size_t n = text.size();
    size_t i = 0;
    // Example "a\r\nb\rc\n": the CR at 1 ends "a" and skips its LF, so start becomes 3; the CR at
    // 4 ends "b"; the LF at 6 ends "c", and start reaches n, so no tail line follows. "a\n\nb"
    // gives "a", "", "b".
    while (i < n) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text, start, i - start);
            // CR LF is one break; without this skip the LF would end a second, empty line.
            if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
                ++i;
            }
            start = i + 1;
        }
        ++i;
    }
    if (start < n) {
        lines.emplace_back(text, start, n - start);
    }
    return lines;
}

Lines SplitCrLfLines(std::string_view block) {
    Lines lines;
    // The LF count plus one is an upper bound on the number of lines.
    lines.reserve(static_cast<size_t>(std::count(block.begin(), block.end(), '\n')) + 1);
    // "a\r\nb" gives "a", "b"; "a\r\n" gives only "a", because start becomes 3, the block's size;
    // an empty block gives no lines.
    for (size_t start = 0; start < block.size();) {
        size_t end = block.find("\r\n", start);
        if (end == std::string_view::npos)
            end = block.size();
        lines.emplace_back(block.substr(start, end - start));
        // When no CR LF remains, end is the block's size and start passes it, which ends the loop.
        start = end + 2;
    }
    return lines;
}

Lines ReadLines(const std::filesystem::path& path) {
    auto bytes = ReadFileBytes(path);
    return bytes ? SplitLines(*bytes) : Lines{};
}

std::string JoinLinesCrLf(const Lines& lines) {
    size_t total = 0;
    // Two bytes per line for CR LF; an empty list gives an empty string.
    for (const auto& l : lines) total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

void WriteFileAtomic(const std::filesystem::path& path, const std::string& bytes, unsigned mode,
                     FileSync sync) {
    // The pid keeps names apart between processes and the atomic counter between threads of one
    // process: "list.txt.tmp.4242.0", then ".1".
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path tmp =
        path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        throw std::runtime_error("cannot create " + tmp.string() + ": " + std::strerror(errno));
    }
    ::fchmod(fd, mode);  // the umask must not widen or narrow what the caller asked for
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp.string() + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // An fsync error is kept first; a close error counts only when fsync succeeded. Either one
    // removes the temporary, and the target stays untouched.
    int err = sync == FileSync::Flush && ::fsync(fd) != 0 ? errno : 0;
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot flush " + tmp.string() + ": " + std::strerror(err));
    }
    // The rename is within one folder, so readers see either the old file or the new one; on
    // failure the old file stays.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot replace " + path.string() + ": " + std::strerror(err));
    }
}

void WriteLinesAtomic(const std::filesystem::path& path, const Lines& lines, unsigned mode,
                      FileSync sync) {
    WriteFileAtomic(path, JoinLinesCrLf(lines), mode, sync);
}

bool MakePrivateFolder(const std::filesystem::path& folder, bool tighten) {
    if (::mkdir(folder.c_str(), kDataFolderMode) == 0) {
        // mkdir's mode passes through the umask, which may take the owner's rights too.
        ::chmod(folder.c_str(), kDataFolderMode);
        return true;
    }
    // A missing parent or a refused permission gives false here.
    if (errno != EEXIST)
        return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Only the owner may change the mode; masking with 07700 drops group and other rights and
    // keeps the rest: 0755 becomes 0700.
    if (tighten && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) {
        ::chmod(folder.c_str(), st.st_mode & 07700);
    }
    return true;
}

bool MakePrivateFolders(const std::filesystem::path& folder) {
    std::error_code ec;
    // An empty path is false; an existing folder is true and is left as it is.
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return !folder.empty();
    const std::filesystem::path parent = folder.parent_path();
    // Recursion creates levels from the top down; it stops at the root, where the parent equals
    // the path, or at the empty parent of a relative path.
    if (parent != folder && !parent.empty() && !MakePrivateFolders(parent))
        return false;
    return MakePrivateFolder(folder);
}

namespace {

// At most nine digits, so the value stays below 1,000,000,000 and fits in any long.
std::optional<long> Digits(std::string_view s) {
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    long v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

// The pid in a name of the form "<name>.tmp.<pid>.<n>", or nullopt.
std::optional<pid_t> TempFilePid(std::string_view name) {
    // Parses from the right: "list.txt.tmp.4242.0" has the counter "0", then the pid "4242", then
    // "list.txt.tmp", which must end in ".tmp" with a name before it, so a bare ".tmp.1.2" is
    // refused.
    const size_t lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos || !Digits(name.substr(lastDot + 1)))
        return std::nullopt;
    name = name.substr(0, lastDot);
    const size_t pidDot = name.rfind('.');
    if (pidDot == std::string_view::npos)
        return std::nullopt;
    const auto pid = Digits(name.substr(pidDot + 1));
    name = name.substr(0, pidDot);
    if (!pid || *pid <= 0 || !name.ends_with(".tmp") || name.size() == 4)
        return std::nullopt;
    return static_cast<pid_t>(*pid);
}

bool ProcessRuns(pid_t pid) {
    // Signal 0 only checks that the process exists; EPERM means it exists but belongs to someone
    // else, so it counts as running.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

size_t RemoveStaleTempFiles(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    size_t removed = 0;
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto pid = TempFilePid(it->path().filename().native());
        // Files of running processes and anything that is not a regular file are left in place.
        if (!pid || ProcessRuns(*pid) || !it->is_regular_file(ec))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            ++removed;
    }
    return removed;
}

namespace {

// Opens a regular file for reading without following a link or waiting on a pipe.
int OpenRegular(const std::filesystem::path& path, RegularFileError& why) {
    // O_NOFOLLOW turns a link into ELOOP, O_NONBLOCK keeps a FIFO without a writer from blocking
    // the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = errno == ENOENT ? RegularFileError::Missing
              : errno == ELOOP || errno == ENXIO || errno == ENODEV ? RegularFileError::NotRegular
                                                                    : RegularFileError::Unreadable;
        return -1;
    }
    struct stat st {};
    // fstat checks the object actually opened, so a folder or a device found here is NotRegular
    // too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        why = RegularFileError::NotRegular;
        return -1;
    }
    why = RegularFileError::None;
    return fd;
}

}  // namespace

std::optional<std::string> ReadRegularFileHead(const std::filesystem::path& path, size_t limit,
                                               RegularFileError* why) {
    RegularFileError error = RegularFileError::None;
    const int fd = OpenRegular(path, error);
    if (why)
        *why = error;
    if (fd < 0)
        return std::nullopt;
    std::string out;
    char buf[65536];
    // Reads never ask past limit; a limit of 0 gives "" without reading.
    while (out.size() < limit) {
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            if (why)
                *why = RegularFileError::Unreadable;
            return std::nullopt;
        }
        if (n == 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

RegularFileError CopyRegularFile(const std::filesystem::path& from, const std::filesystem::path& to,
                                 const std::atomic<bool>* stop) {
    RegularFileError why = RegularFileError::None;
    const int in = OpenRegular(from, why);
    if (in < 0)
        return why;
    // O_EXCL refuses an existing target and O_NOFOLLOW refuses a link at it, so nothing is ever
    // replaced.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kDataFileMode);
    if (out < 0) {
        ::close(in);
        return RegularFileError::Unwritable;
    }
    ::fchmod(out, kDataFileMode);
    std::vector<char> buf(1 << 20);
    for (;;) {
        // stop is checked before each 1 MiB read, so a stop takes effect within one chunk.
        if (stop && stop->load()) {
            why = RegularFileError::Stopped;
            break;
        }
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = RegularFileError::Unreadable;
            break;
        }
        if (n == 0)
            break;
        // Partial writes are continued; a write error sets why, which ends this loop and the outer
        // one.
        for (ssize_t done = 0; done < n && why == RegularFileError::None;) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                why = RegularFileError::Unwritable;
            else
                done += w;
        }
        if (why != RegularFileError::None)
            break;
    }
    ::close(in);
    if (::close(out) != 0 && why == RegularFileError::None)
        why = RegularFileError::Unwritable;
    // Every failure, Stopped included, removes the partial copy; the source is never touched.
    if (why != RegularFileError::None)
        ::unlink(to.c_str());
    return why;
}

std::error_code RenameNoReplace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    // With RENAME_NOREPLACE the check and the rename are one step in the kernel; EINVAL or ENOSYS
    // mean the file system or kernel lacks the flag.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return {errno, std::generic_category()};
    }
    // A file system without the flag: check, then rename (only this program names there).
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as a taken name.
    if (::lstat(to.c_str(), &st) == 0) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return {errno, std::generic_category()};
    }
    return {};
}

}  // namespace obx
