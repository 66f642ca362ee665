#pragma once

#include <filesystem>

namespace obx {

// Whether another process holds a POSIX record lock on the file (a program's "this
// profile is mine" lock). False when the file is missing or cannot be opened.
bool FileLockedByOther(const std::filesystem::path& file);

// Whether a symbolic link of the form "host:+pid" names a process that runs here. False
// for a missing link, a link of another form, or a process that has ended (a stale link).
bool LockLinkAlive(const std::filesystem::path& link);

}  // namespace obx
