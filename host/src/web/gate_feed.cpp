/*
 * Gives each live view its own Unix datagram socket and ties the view's lifetime to a GateFeed
 * object. GateFeeds::open binds the socket, announces "Add" through the gate, records the view in
 * open_ and hands the feed out; destroying the feed announces "Del", removes the socket and takes
 * the record out again. The feed keeps a reference to its GateFeeds, which therefore has to
 * outlive it. mutex_ guards only the list, and the gate is called without it held.
 */
#include "web/gate_feed.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "live_view.h"
#include "unique_fd.h"

namespace slhost::web {

namespace {

constexpr size_t kMaxDatagram = 65536;

// Trims a reply for the end of an error message: trailing newlines and NULs go, and so does a
// leading "slhost: " (8 characters).
std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    return text;
}

}  // namespace

class GateFeed : public LiveFeed {
public:
    GateFeed(GateFeeds &owner, Fd socket, int rule, int connection, std::string path)
        : owner_(owner), socket_(std::move(socket)), rule_(rule), connection_(connection), path_(std::move(path)) {}
    // "Del" goes out while the socket still exists, so the end of the view is announced before its
    // target disappears.
    ~GateFeed() override {
        owner_.gate_.announce(rule_, connection_, "Del");
        socket_.reset();
        unlink(path_.c_str());
        owner_.forget(rule_, connection_);
    }
    int fd() const override { return socket_.get(); }
    bool read(std::vector<std::string> &lines) override {
        char buf[kMaxDatagram];
        // Each datagram becomes one line, and the loop drains the queue until recv fails. An empty
        // queue or an interrupted call returns true, as the feed can be read again later; other
        // errors return false.
        for (;;) {
            const ssize_t got = recv(socket_.get(), buf, sizeof buf, MSG_DONTWAIT);
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            lines.emplace_back(buf, static_cast<size_t>(got));
        }
    }

private:
    GateFeeds &owner_;
    Fd socket_;
    int rule_;
    int connection_;
    std::string path_;
};

GateFeeds::GateFeeds(ModuleGate &gate, std::string socketDir) : gate_(gate), socketDir_(std::move(socketDir)) {}

FeedOpened GateFeeds::open(int rule) {
    const std::string missing = gate_.ruleMissing(rule);
    if (!missing.empty()) return {nullptr, 400, "live: " + missing};
    // Connection numbers are never reused while the service runs; one whose
    // socket is there already (the socket's own views, or someone else's) is
    // passed over.
    Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return {nullptr, 500, std::string("live: socket: ") + strerror(errno)};
    int connection = 0;
    std::string path;
    for (;;) {
        // The number is used up even when the bind fails, so EADDRINUSE simply leads to the next
        // one.
        connection = nextConnection_++;
        path = liveSocketPath(socketDir_, rule, connection);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A length equal to the field is refused too, because the terminating NUL is copied along
        // with the path.
        if (path.size() >= sizeof addr.sun_path) return {nullptr, 500, "live: socket path " + path + " is too long"};
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) break;
        if (errno != EADDRINUSE) return {nullptr, 500, "live: cannot bind " + path + ": " + strerror(errno)};
    }
    // Only the daemon, which runs as this user (or root in the sandbox), writes to it.
    chmod(path.c_str(), 0600);
    // The socket is bound before this call, so it is there when the daemon begins to write.
    const Reply added = gate_.announce(rule, connection, "Add");
    if (added.exitCode != kExitApplied) {
        // The daemon did not take the web block: no view.
        gate_.announce(rule, connection, "Del");
        unlink(path.c_str());
        return {nullptr, 502, "live: the daemon did not take the live view's block: " + firstLine(added.out)};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.push_back({rule, connection, path});
    }
    return {std::make_unique<GateFeed>(*this, std::move(socket), rule, connection, path), 0,
            "live view of rule " + std::to_string(rule) + " on connection " + std::to_string(connection) + " (" +
                path + ")"};
}

void GateFeeds::forget(int rule, int connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->rule == rule && it->connection == connection) {
            open_.erase(it);
            return;
        }
    }
}

std::vector<LiveViewInfo> GateFeeds::info() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

}  // namespace slhost::web
