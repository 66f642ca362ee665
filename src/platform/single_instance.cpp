#include "platform/single_instance.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths.h"

namespace obx {

SingleInstance::SingleInstance(const std::string& folder) {
    const std::string dir = folder.empty() ? RuntimeFolder() : folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = dir + "/obx_one_inst_memfile";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Without a guard file nothing can tell whether a copy runs: let this one run.
        first_ = true;
        return;
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    first_ = rc == 0;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0) {
        ::close(fd_);  // drops the lock
    }
}

}  // namespace obx
