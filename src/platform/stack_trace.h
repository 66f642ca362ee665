#pragma once

#include <string>
#include <vector>

namespace obx {

// The calling thread's stack, one frame per line, innermost first, without the frames of
// this function itself and the `skip` callers above it.
std::vector<std::string> CurrentStackTrace(int skip = 0);

// On a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the signal and the stack
// are written to `file` (with async-signal-safe calls only) and the signal then takes
// its usual course. Install once, early.
void InstallFatalSignalReport(const std::string& file);

// What the operating system says about itself and the processor, for an error report.
struct SystemInfo {
    std::string osName;       // "Linux"
    std::string osVersion;    // the distribution's PRETTY_NAME and the kernel release
    std::string productType;  // the machine type ("x86_64")
    int major = 0, minor = 0, build = 0;  // of the kernel release
    std::string servicePack;  // the kernel's version string
    std::string cpuVendor;    // at most 10 characters
    std::string cpuName;      // at most 48 characters
    int mhz = 0;
    bool mmx = false;
};
SystemInfo ReadSystemInfo();

}  // namespace obx
