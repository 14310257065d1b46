#include "web/listen_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slhost::web {

Listening listenOn(const std::string &host, int port) {
    Listening out;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1) {
        out.error = "\"" + host + "\" is not an IPv4 address";
        out.notAnAddress = true;
        return out;
    }
    // SO_REUSEADDR only passes over connections of an earlier run that are
    // still closing; a port another program listens on stays refused (no
    // SO_REUSEPORT, which would let two servers share it at random).
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(fd, 1024) != 0) {
        const int saved = errno;
        if (fd >= 0) close(fd);
        out.error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + strerror(saved);
        out.portTaken = saved == EADDRINUSE;
        return out;
    }
    socklen_t len = sizeof at;
    getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len);
    out.fd = fd;
    out.port = ntohs(at.sin_port);
    return out;
}

}  // namespace slhost::web
