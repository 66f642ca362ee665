#pragma once

#include <string>

namespace obx {

// The per-user single-instance guard: a lock on "obx_one_inst_memfile" in
// RuntimeFolder(). The lock belongs to the process, so a crashed copy never blocks
// the next start.
class SingleInstance {
public:
    // Takes the guard at the given folder (RuntimeFolder() when empty).
    explicit SingleInstance(const std::string& folder = {});
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another process holds the guard.
    bool First() const { return first_; }

private:
    int fd_ = -1;
    bool first_ = false;
};

}  // namespace obx
