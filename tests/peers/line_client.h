#pragma once

#include <stdexcept>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/text_file.h"

namespace obx::test {

// A mail client for the peer tests: a plain socket to the proxy, one command and one
// status line at a time (and the data lines when asked).
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect");
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        Line();  // greeting
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    void Send(const std::string& line) {
        const std::string bytes = line + "\r\n";
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    std::string Line() {
        std::string line;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1) {
            if (c == '\n')
                break;
            if (c != '\r')
                line += c;
        }
        return line;
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return Line();
    }
    Lines Data() {
        Lines lines;
        for (std::string l = Line(); l != "."; l = Line()) lines.push_back(l);
        return lines;
    }

private:
    int fd_ = -1;
};

}  // namespace obx::test
