#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "paths.h"

namespace slhost {

namespace {

// The connected socket, or -1 after saying why not.
int connectService(const std::string &runtimeDir) {
    const std::string path = socketPath(runtimeDir);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        fprintf(stderr, "slhost: socket path %s is too long\n", path.c_str());
        return -1;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fprintf(stderr, "slhost: socket: %s\n", strerror(errno));
        return -1;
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
        return -1;
    }
    return fd;
}

// Sends the request and reads the reply; prints the reply's texts.
bool exchange(int fd, const std::string &runtimeDir, const Message &request, Reply &reply) {
    Message raw;
    if (!writeMessage(fd, request) || !readMessage(fd, raw) || !decodeReply(raw, reply)) {
        fprintf(stderr, "slhost: the service at %s gave no answer\n", socketPath(runtimeDir).c_str());
        return false;
    }
    fwrite(reply.out.data(), 1, reply.out.size(), stdout);
    fflush(stdout);
    fwrite(reply.err.data(), 1, reply.err.size(), stderr);
    return true;
}

volatile sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }

}  // namespace

int runClient(const std::string &runtimeDir, const Message &request) {
    const int fd = connectService(runtimeDir);
    if (fd < 0) return 2;
    Reply reply;
    const bool good = exchange(fd, runtimeDir, request, reply);
    close(fd);
    return good ? reply.exitCode : 2;
}

int runLive(const std::string &runtimeDir, const LiveOptions &options) {
    // Installed before the view starts, so that Ctrl-C always ends it with the
    // connection closed, which is what makes the service announce "Del".
    struct sigaction sa{};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // poll() still returns on the signal
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int fd = connectService(runtimeDir);
    if (fd < 0) return 2;
    Reply reply;
    if (!exchange(fd, runtimeDir, {"live", std::to_string(options.rule)}, reply)) {
        close(fd);
        return 2;
    }
    if (reply.exitCode != 0) {
        close(fd);
        return reply.exitCode;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout));
    long seen = 0;
    int code = 0;
    while (!g_interrupted && (options.count == 0 || seen < options.count)) {
        int wait = -1;
        if (options.timeout > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                if (options.count > 0) {
                    fprintf(stderr, "slhost: time limit: %ld of %ld messages\n", seen, options.count);
                    code = 1;
                }
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        Message msg;
        if (!readMessage(fd, msg) || msg.size() != 1) {
            fprintf(stderr, "slhost: the service ended the live view\n");
            code = 2;
            break;
        }
        std::string line = msg[0];
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        printf("%s\n", line.c_str());
        fflush(stdout);
        ++seen;
    }
    close(fd);
    return code;
}

}  // namespace slhost
