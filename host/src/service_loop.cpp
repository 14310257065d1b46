#include "service_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "live_view.h"
#include "module_gate.h"
#include "outbox.h"
#include "protocol.h"
#include "request_handler.h"
#include "unix_address.h"

namespace slhost {

namespace {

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

using Clock = std::chrono::steady_clock;
// A client has this long to send its whole request.
constexpr auto kRequestDeadline = std::chrono::seconds(5);

// A client's connection: its request read as it arrives, then its reply
// written as the client takes it. Neither ever waits, so that a slow,
// silent or non-reading client holds nobody else up.
struct Connection {
    Fd fd;
    std::string bytes;
    Clock::time_point deadline;  // for the whole request
    bool replying = false;
    Outbox out;

    void reply(const Reply &r) {
        replying = true;
        out.queue(encodeReply(r));
        if (!out.flush(fd.get()) || out.empty()) fd.reset();
    }
    Clock::time_point due() const { return replying ? out.deadline() : deadline; }
};

// A descriptor kept for the moment when no other is left: given up, it
// lets the service take a connection and tell its client why not.
class SpareFd {
public:
    SpareFd() { take(); }
    void release() { fd_.reset(); }
    void take() {
        if (!fd_) fd_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

private:
    Fd fd_;
};

// Takes a new connection, from our own user only; others are told why not.
void accept(int listenFd, std::vector<Connection> &connections, SpareFd &spare) {
    Fd fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd && (errno == EMFILE || errno == ENFILE)) {
        // Else the waiting client would keep the listener readable for good.
        const std::string why = strerror(errno);
        spare.release();
        Connection refused{Fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)), "", Clock::now(), false,
                           Outbox()};
        if (refused.fd) {
            refused.reply({kExitRefused, "",
                           "refused: the service has no file descriptor left (" + why +
                               "); try again once a client or a live view has ended\n",
                           nullptr});
        }
        refused.fd.reset();
        spare.take();
        return;
    }
    if (!fd) return;
    Connection c{std::move(fd), "", Clock::now() + kRequestDeadline, false, Outbox()};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c.fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        c.reply({kExitRefused, "",
                 "refused: this service answers only its own user (uid " + std::to_string(getuid()) + ")\n",
                 nullptr});
    }
    if (c.fd) connections.push_back(std::move(c));
}

// Reads what the client sent; once the request is whole it runs, one at a
// time through the gate. A request cut off, or beyond the limits, never runs.
void readRequest(Connection &c, ModuleGate &gate, LiveViews &views) {
    char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t got = read(c.fd.get(), buf, sizeof buf);
        if (got > 0) {
            c.bytes.append(buf, static_cast<size_t>(got));
            if (c.bytes.size() > kMaxRequestBytes) break;
            continue;
        }
        if (got == 0) closed = true;
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    Message request;
    switch (parseMessage(c.bytes, request)) {
        case Parse::kIncomplete:
            if (closed) c.reply({kExitRefused, "", "request cut off; nothing was done\n", nullptr});
            return;
        case Parse::kMalformed:
            c.reply({kExitRefused, "",
                     "malformed or oversized request (at most " + std::to_string(kMaxRequestBytes) +
                         " bytes); nothing was done\n",
                     nullptr});
            return;
        case Parse::kComplete:
            break;
    }
    c.bytes.clear();
    const Command *command = request.empty() ? nullptr : findCommand(request[0]);
    if (command != nullptr && command->keepsConnection) {
        std::optional<LiveViews::Refusal> refused = views.open(std::move(c.fd), request);
        if (refused) {
            c.fd = std::move(refused->client);
            c.reply(refused->reply);
        }
        return;
    }
    c.reply(gate.run(request));
}

// Serves the connections that poll found ready from index from; drops those
// whose time ran out and those that are done.
void serveConnections(std::vector<Connection> &connections, const std::vector<pollfd> &fds, size_t from,
                      ModuleGate &gate, LiveViews &views) {
    const auto now = Clock::now();
    for (size_t i = 0; i < connections.size() && from + i < fds.size(); ++i) {
        Connection &c = connections[i];
        const short events = fds[from + i].revents;
        if (c.replying) {
            // Written as far as the client takes it; gone once whole, or
            // when the client takes nothing for too long.
            if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0 && (!c.out.flush(c.fd.get()) || c.out.empty())) {
                c.fd.reset();
            } else if (c.out.stalled(now)) {
                c.fd.reset();
            }
        } else if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readRequest(c, gate, views);
        } else if (now >= c.deadline) {
            c.fd.reset();  // silent: no request, no answer
        }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection &c) { return !c.fd; }),
                      connections.end());
}

int pollTimeout(const std::vector<Connection> &connections, const LiveViews &views) {
    Clock::time_point first = views.deadline();
    for (const Connection &c : connections) first = std::min(first, c.due());
    if (first == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left) + 1);
}

}  // namespace

Listener::Listener(const std::string &path) : path_(path) {
    sockaddr_un addr{};
    if (!unixAddress(path, &addr)) throw std::runtime_error("socket path " + path + " is too long");
    {
        // A socket left by a service that died is removed; a live one is not.
        const Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe) throw std::runtime_error(std::string("socket: ") + strerror(errno));
        if (connect(probe.get(), asSockaddr(addr), sizeof addr) == 0) {
            throw std::runtime_error("a service already runs on " + path);
        }
    }
    unlink(path.c_str());
    fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd_) throw std::runtime_error(std::string("socket: ") + strerror(errno));
    if (bind(fd_.get(), asSockaddr(addr), sizeof addr) != 0 ||
        listen(fd_.get(), 8) != 0) {
        throw std::runtime_error("cannot listen on " + path + ": " + strerror(errno));
    }
    bound_ = true;
}

Listener::~Listener() {
    if (bound_) unlink(path_.c_str());
}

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

void serveUntilEnd(const Listener &listener, int wakeFd, ModuleGate &gate, LiveViews &views) {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    SpareFd spare;
    while (!g_endAsked && !gate.shutdownAsked()) {
        fds.assign({{listener.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}});
        for (const Connection &c : connections) fds.push_back({c.fd.get(), static_cast<short>(c.replying ? POLLOUT : POLLIN), 0});
        const size_t viewsFrom = fds.size();
        views.watch(fds);
        const int n = poll(fds.data(), fds.size(), pollTimeout(connections, views));
        char drain[64];
        while (read(wakeFd, drain, sizeof drain) > 0) {
        }
        reapChildren();
        if (n < 0) continue;
        if (g_endAsked) break;
        views.serve(fds, viewsFrom);
        serveConnections(connections, fds, 2, gate, views);
        if ((fds[0].revents & POLLIN) != 0) accept(listener.fd(), connections, spare);
        reapChildren();
    }
}

}  // namespace slhost
