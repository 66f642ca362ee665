#include "platform/termination.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace obx {
namespace {
int g_pipe[2] = {-1, -1};

extern "C" void OnTerminate(int) {
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}
}  // namespace

int InstallTerminationPipe() {
    if (g_pipe[0] >= 0)
        return g_pipe[0];
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return -1;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // A closed terminal or an ended session shuts down in order too, unless the program
    // was started to outlive them (nohup leaves SIGHUP ignored).
    struct sigaction hup {};
    if (::sigaction(SIGHUP, nullptr, &hup) == 0 && hup.sa_handler != SIG_IGN) {
        ::sigaction(SIGHUP, &sa, nullptr);
    }
    // A client that goes away mid-write must not end the program.
    ::signal(SIGPIPE, SIG_IGN);
    return g_pipe[0];
}

void DrainTerminationPipe() {
    char buf[64];
    while (g_pipe[0] >= 0 && ::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
}

}  // namespace obx
