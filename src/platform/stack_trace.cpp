/*
 * Reports crashes and gathers system facts for error reports. InstallFatalSignalReport copies the
 * report path into a fixed buffer, warms up the unwinder and points five fatal signals at
 * OnFatalSignal. When one of them arrives, the handler reads only that buffer, writes the signal
 * number and the frames, then restores the default action and raises the signal again.
 * CurrentStackTrace and ReadSystemInfo work on demand and stand apart from the handler.
 */
#include "platform/stack_trace.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace obx {
namespace {

// A fixed buffer lets the handler find the path without allocating; snprintf cuts a longer path to
// 4095 bytes.
char g_crashFile[4096];

void WriteAll(int fd, const char* text, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, text, n);
        if (w <= 0)
            return;
        text += w;
        n -= static_cast<size_t>(w);
    }
}

void OnFatalSignal(int sig) {
    // Only async-signal-safe calls: open, write, backtrace_symbols_fd (backtrace itself
    // was loaded before, at install time).
    const int fd = ::open(g_crashFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        char line[64] = "Fatal signal ";
        size_t n = std::strlen(line);
        char digits[12];
        int d = 0;
        // Digits come out lowest first and are copied back reversed: for 123, digits holds "321"
        // and line gets "123". Signal numbers are positive, so at least one digit is written.
        for (int v = sig; v > 0 && d < 11; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
        while (d > 0) line[n++] = digits[--d];
        line[n++] = '\n';
        WriteAll(fd, line, n);
        void* frames[64];
        const int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::close(fd);
    }
    // SA_RESETHAND has already reset the action on entry; raising again lets the process end the
    // way this signal normally ends it.
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::vector<std::string> CurrentStackTrace(int skip) {
    std::array<void*, 64> frames{};
    const int count = ::backtrace(frames.data(), static_cast<int>(frames.size()));
    std::vector<std::string> out;
    char** symbols = ::backtrace_symbols(frames.data(), count);
    if (!symbols)
        return out;
    // Index 0 is this function's own frame, so the output starts at 1 + skip; backtrace_symbols
    // returns one malloc'd block, freed with a single free.
    for (int i = 1 + skip; i < count; ++i) out.emplace_back(symbols[i]);
    std::free(symbols);
    return out;
}

void InstallFatalSignalReport(const std::string& file) {
    std::snprintf(g_crashFile, sizeof g_crashFile, "%s", file.c_str());
    void* warm[1];
    ::backtrace(warm, 1);  // loads the unwinder now, not inside the handler
    struct sigaction sa {};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    // With SA_RESETHAND, a second fault inside the handler takes the default action instead of
    // re-entering it.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
}

SystemInfo ReadSystemInfo() {
    SystemInfo info;
    utsname u{};
    if (::uname(&u) == 0) {
        info.osName = u.sysname;
        info.productType = u.machine;
        info.servicePack = u.version;
        // Missing parts stay 0: a release "6.1" gives 6, 1, 0.
        std::sscanf(u.release, "%d.%d.%d", &info.major, &info.minor, &info.build);
        info.osVersion = u.release;
    }
    std::ifstream os("/etc/os-release");
    // Reading stops at the first line of 4096 bytes or more.
    for (std::string line; std::getline(os, line) && line.size() < 4096;) {
        if (line.rfind("PRETTY_NAME=", 0) == 0) {
            std::string v = line.substr(12);
            // Strips the surrounding quotes: PRETTY_NAME="Example OS 1" gives "Example OS 1
            // (<release>)".
            if (v.size() >= 2 && v.front() == '"')
                v = v.substr(1, v.size() - 2);
            info.osVersion = v + " (" + info.osVersion + ")";
        }
    }
    std::ifstream cpu("/proc/cpuinfo");
    int lines = 0;
    // Only the first 199 lines are read; the empty and zero checks keep the first processor's
    // values, while flags is taken from its last occurrence.
    for (std::string line; std::getline(cpu, line) && ++lines < 200;) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        // The value starts two past the colon, skipping ": "; a key with no text after it gets "".
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "vendor_id" && info.cpuVendor.empty())
            info.cpuVendor = value.substr(0, 10);
        else if (key == "model name" && info.cpuName.empty())
            info.cpuName = value.substr(0, 48);
        else if (key == "cpu MHz" && info.mhz == 0)
            info.mhz = static_cast<int>(std::atof(value.c_str()) + 0.5);
        else if (key == "flags")
            info.mmx = (" " + value + " ").find(" mmx ") != std::string::npos;
    }
    return info;
}

}  // namespace obx
