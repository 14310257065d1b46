/*
 * Opens and ends the datagram sockets that live views read from, under one cap. open() reserves a
 * place, asks the gate about the rule, binds a socket file named after rule and connection,
 * restricts it and only then announces "Add"; a refusal after the reservation goes through
 * refused(), which gives the place back. On success the place becomes an entry in open_, and the
 * LiveSocket handed out undoes it all in its destructor. It holds a reference to its LiveSockets,
 * which must therefore outlive it.
 */
#include "live_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unix_address.h"

namespace slhost {

namespace {

// lstat() does not follow links, so a dangling symlink at the path counts as there too.
bool exists(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// The daemon's words in the module's answer ("daemon: reload refused\n").
std::string said(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    // Only a leading prefix goes: "daemon: reload refused\n" becomes "reload refused".
    if (text.rfind("daemon: ", 0) == 0) text.erase(0, 8);
    return text;
}

}  // namespace

std::string liveSocketPath(const std::string &dir, int rule, int connection) {
    return dir + "/" + std::to_string(rule) + "_" + std::to_string(connection) + ".sock";
}

// "Del" goes out while the socket is still bound. The entry leaves open_ last, so the view counts
// against the cap until its file is gone.
LiveSocket::~LiveSocket() {
    owner_.gate_.announce(info_.rule, info_.connection, "Del");
    socket_.reset();
    unlink(info_.socket.c_str());
    owner_.ended(info_);
}

// Only for refusals after open() raised opening_: without that the count would wrap below zero.
// The caller must not hold mutex_, which is taken here.
LiveSockets::Opened LiveSockets::refused(Why why, std::string message, Reply added) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --opening_;
    }
    return {nullptr, why, std::move(message), std::move(added)};
}

LiveSockets::Opened LiveSockets::open(int rule) {
    LiveViewInfo info{rule, 0, ""};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Views still opening count too: with a cap of 4, three open and one opening make 4 and
        // the next is refused. Nothing is reserved yet, so this refusal does not go through
        // refused().
        const size_t now = open_.size() + opening_;
        if (now >= max_) {
            return {nullptr, Why::kRefused,
                    "live: " + std::to_string(now) + " live views are open, the most this service keeps at a time (" +
                        std::to_string(max_) + "); end one first",
                    {}};
        }
        ++opening_;
    }
    const std::string missing = gate_.ruleMissing(rule);
    if (!missing.empty()) return refused(Why::kNoRule, "live: " + missing);
    Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket && (errno == EMFILE || errno == ENFILE)) {
        return refused(Why::kSystem, "live: the service has no file descriptor left for the view's socket (" +
                                         std::string(strerror(errno)) + "); end a view or a client first");
    }
    if (!socket) return refused(Why::kSystem, std::string("live: socket: ") + strerror(errno));
    // Connection numbers are never reused while the service runs; one whose
    // socket is there already (left by someone else) is passed over.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            info.connection = nextConnection_++;
        }
        info.socket = liveSocketPath(socketDir_, rule, info.connection);
        // If 2_1.sock is there, the next round tries 2_2.sock with the same unbound socket.
        if (exists(info.socket)) continue;
        sockaddr_un addr{};
        if (!unixAddress(info.socket, &addr)) {
            return refused(Why::kSystem, "live: socket path " + info.socket + " is too long");
        }
        if (::bind(socket.get(), asSockaddr(addr), sizeof addr) == 0) break;
        // A file that appeared between exists() and bind() gives EADDRINUSE, and the loop takes
        // the next number.
        if (errno != EADDRINUSE) return refused(Why::kSystem, "live: cannot bind " + info.socket + ": " + strerror(errno));
    }
    // Only this user may write to the view (the daemon that feeds it runs as
    // this user in the sandbox, as root on a real system); the directory
    // keeps others out meanwhile (the state directory is its user's only).
    if (chmod(info.socket.c_str(), 0600) != 0) {
        // The text is taken before unlink(), which may change errno.
        const std::string why = strerror(errno);
        unlink(info.socket.c_str());
        return refused(Why::kSystem, "live: cannot restrict " + info.socket + " to its user: " + why);
    }
    Reply added = gate_.announce(rule, info.connection, "Add");
    if (added.exitCode != kExitApplied) {
        // The daemon did not take the web block: no view.
        gate_.announce(rule, info.connection, "Del");
        unlink(info.socket.c_str());
        // Built before added is moved away, as said() reads added.out.
        const std::string message = "live: the daemon did not take the live view's block: " + said(added.out);
        return refused(Why::kDaemon, message, std::move(added));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Both steps share one lock, so count() never sees the view twice or not at all.
        --opening_;
        open_.push_back(info);
    }
    return {std::unique_ptr<LiveSocket>(new LiveSocket(*this, std::move(socket), info, added)), Why::kNone, "",
            added};
}

void LiveSockets::ended(const LiveViewInfo &info) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->rule == info.rule && it->connection == info.connection) {
            open_.erase(it);
            return;
        }
    }
}

std::vector<LiveViewInfo> LiveSockets::info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

size_t LiveSockets::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.size() + opening_;
}

}  // namespace slhost
