#include "client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "paths.h"

namespace slhost {

int runClient(const std::string &runtimeDir, const Message &request) {
    const std::string path = socketPath(runtimeDir);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "slhost: socket path %s is too long\n", path.c_str());
        return 2;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "slhost: socket: %s\n", strerror(errno));
        return 2;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const int err = errno;
        close(fd);
        if (err == ENOENT || err == ECONNREFUSED) {
            fprintf(stderr, "slhost: no service runs (nothing listens on %s); start one with 'slhost serve'\n",
                    path.c_str());
        } else {
            fprintf(stderr, "slhost: cannot reach the service at %s: %s\n", path.c_str(), strerror(err));
        }
        return 2;
    }
    Message raw;
    Reply reply;
    const bool good = writeMessage(fd, request) && readMessage(fd, raw) && decodeReply(raw, reply);
    close(fd);
    if (!good) {
        fprintf(stderr, "slhost: the service at %s gave no answer\n", path.c_str());
        return 2;
    }
    fwrite(reply.out.data(), 1, reply.out.size(), stdout);
    fflush(stdout);
    fwrite(reply.err.data(), 1, reply.err.size(), stderr);
    return reply.exitCode;
}

}  // namespace slhost
