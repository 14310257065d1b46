#include "web/service_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace slhost::web {

int ServiceLink::open(const Message &request, std::string *error) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) {
        *error = "socket path " + path_ + " is too long";
        return -1;
    }
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || !writeMessage(fd, request)) {
        *error = "cannot reach the service at " + path_ + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace slhost::web
