#include "service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "datamodel_store.h"
#include "framework.h"
#include "module_loader.h"
#include "paths.h"
#include "protocol.h"
#include "request_handler.h"
#include "sl_paths.h"

namespace slhost {

namespace {

class ServeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

volatile sig_atomic_t g_endAsked = 0;
int g_wakeFd = -1;  // write end of the self-pipe

void onSignal(int sig) {
    if (sig == SIGTERM || sig == SIGINT) g_endAsked = 1;
    const int saved = errno;
    const char byte = 0;
    ssize_t ignored = write(g_wakeFd, &byte, 1);
    (void)ignored;
    errno = saved;
}

// The hook where a sandbox goes: a private mount and PID namespace, private
// layers over the module's fixed paths, a stand-in syslog-ng on PATH. It runs
// before the module is loaded, so the module only ever sees its inside.
void prepareEnvironment(const ServeOptions &options) {
    if (options.system) {
        printf("slhost: --system: acting on the real paths (%s) and on every process named %s\n",
               sl::kConfPath, sl::kDaemonName);
    } else {
        printf("slhost: no sandbox yet: the module acts on the real %s and on every process named %s\n",
               sl::kConfPath, sl::kDaemonName);
    }
    fflush(stdout);
}

// Made here if missing; an existing one must be ours and closed to others.
void ensureRuntimeDir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ServeError("cannot make runtime directory " + dir + ": " + strerror(errno));
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        throw ServeError("cannot read runtime directory " + dir + ": " + strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) throw ServeError("runtime directory " + dir + " is not a directory");
    if (st.st_uid != getuid()) throw ServeError("runtime directory " + dir + " belongs to another user");
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw ServeError("runtime directory " + dir + " has mode " + mode +
                         "; only its user may reach it (0700)");
    }
}

sockaddr_un addressOf(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw ServeError("socket path " + path + " is too long");
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

class Listener {
public:
    explicit Listener(const std::string &path) : path_(path) {
        const sockaddr_un addr = addressOf(path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw ServeError(std::string("socket: ") + strerror(errno));
        // A socket left by a service that died is removed; a live one is not.
        if (connect(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
            close(fd_);
            throw ServeError("a service already runs on " + path);
        }
        close(fd_);
        unlink(path.c_str());
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw ServeError(std::string("socket: ") + strerror(errno));
        if (bind(fd_, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_, 8) != 0) {
            const int err = errno;
            close(fd_);
            throw ServeError("cannot listen on " + path + ": " + strerror(err));
        }
        bound_ = true;
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
        if (bound_) unlink(path_.c_str());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int fd() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

void reapChildren() {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

void installSignals(int wakeFd) {
    g_wakeFd = wakeFd;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

// One request per connection, from our own user only.
void serveClient(int listenFd, RequestHandler &handler) {
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        close(fd);
        return;
    }
    timeval timeout{5, 0};  // a silent client must not hold the service
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Message request;
    Reply reply;
    if (readMessage(fd, request)) {
        reply = handler.handle(request);
    } else {
        reply = {1, "", "slhost: malformed request\n"};
    }
    writeMessage(fd, encodeReply(reply));
    close(fd);
}

// Tells the parent of a detached service how the start went: an empty
// message for ready, else the reason.
void report(int fd, const std::string &text) {
    if (fd < 0) return;
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
    close(fd);
}

int waitForChild(int readFd, pid_t child) {
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(readFd, buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<size_t>(got));
    }
    close(readFd);
    if (!text.empty()) {
        fprintf(stderr, "%s", text.c_str());
        waitpid(child, nullptr, 0);
        return 1;
    }
    printf("slhost: service detached (pid %ld)\n", static_cast<long>(child));
    return 0;
}

void toDevNull() {
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nul < 0) return;
    dup2(nul, 0);
    dup2(nul, 1);
    dup2(nul, 2);
    close(nul);
}

}  // namespace

int serve(const ServeOptions &options) {
    int readyFd = -1;
    if (options.detach) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            perror("slhost: pipe");
            return 1;
        }
        const pid_t child = fork();
        if (child < 0) {
            perror("slhost: fork");
            return 1;
        }
        if (child > 0) {
            close(ready[1]);
            return waitForChild(ready[0], child);
        }
        close(ready[0]);
        readyFd = ready[1];
        setsid();
    }

    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        report(readyFd, std::string("slhost: pipe: ") + strerror(errno) + "\n");
        return 1;
    }
    installSignals(wake[1]);

    try {
        prepareEnvironment(options);
        LoadedModule module(options.modulePath);
        DataModelStore store(options.dbPath);
        ModuleSession session(module, store);
        RequestHandler handler(session, store, sl::kConfPath);
        ensureRuntimeDir(options.runtimeDir);
        Listener listener(socketPath(options.runtimeDir));
        printf("slhost: serving %s on %s (database %s)\n", module.path().c_str(),
               socketPath(options.runtimeDir).c_str(), options.dbPath.c_str());
        fflush(stdout);
        if (readyFd >= 0) {
            report(readyFd, "");
            readyFd = -1;
            toDevNull();
        }

        while (!g_endAsked && !handler.shutdownAsked()) {
            pollfd fds[2] = {{listener.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = poll(fds, 2, -1);
            char drain[64];
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
            reapChildren();
            if (n < 0) continue;
            if (g_endAsked) break;
            if ((fds[0].revents & POLLIN) != 0) serveClient(listener.fd(), handler);
            reapChildren();
        }
        if (!handler.shutdownAsked()) {
            const Outcome o = session.stop();
            printf("slhost: stop request: status %d; service ends\n", o.status);
        }
        reapChildren();
    } catch (const std::exception &e) {
        const std::string text = std::string("slhost: ") + e.what() + "\n";
        if (readyFd >= 0) {
            report(readyFd, text);
        } else {
            fputs(text.c_str(), stderr);
        }
        return 1;
    }
    return 0;
}

}  // namespace slhost
