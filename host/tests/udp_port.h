// A UDP socket on a loopback port of the host's (the sandbox shares its
// network): a listener for remote rules, or a port nobody holds once released.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "posix.h"

namespace slhosttest {

class UdpPort {
public:
    UdpPort() {
        fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_.get(), reinterpret_cast<sockaddr *>(&at), sizeof at);
        socklen_t len = sizeof at;
        getsockname(fd_.get(), reinterpret_cast<sockaddr *>(&at), &len);
        port_ = ntohs(at.sin_port);
    }
    ~UdpPort() { release(); }
    int port() const { return port_; }
    // Nobody holds the port after this (until bindAgain).
    void release() {
        fd_.reset();
    }
    bool bindAgain() {
        fd_.reset(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(static_cast<uint16_t>(port_));
        return bind(fd_.get(), reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
    }
    // Everything that arrives within limit, joined.
    std::string receive(std::chrono::milliseconds limit) {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return got;
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char buf[2048];
            const ssize_t n = recv(fd_.get(), buf, sizeof buf, 0);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
        }
    }

private:
    slsys::Fd fd_;
    int port_ = 0;
};

}  // namespace slhosttest
