/*
 * Opens a live socket for a rule through LiveSockets and wraps it as the LiveFeed that a page's
 * view reads. A refusal becomes an HTTP status with its message, and a feed that opened carries
 * status 0.
 */
#include "web/gate_feed.h"

#include <sys/socket.h>

#include <cerrno>

namespace slhost::web {

namespace {

constexpr size_t kMaxDatagram = 65536;

class GateFeed : public LiveFeed {
public:
    explicit GateFeed(std::unique_ptr<LiveSocket> socket) : socket_(std::move(socket)) {}
    int fd() const override { return socket_->fd(); }
    bool read(std::vector<std::string> &lines) override {
        char buf[kMaxDatagram];
        for (;;) {
            const ssize_t got = recv(socket_->fd(), buf, sizeof buf, MSG_DONTWAIT);
            // The socket is drained until it has nothing more. An empty queue or an interrupted
            // call keeps the feed (true); other errors end it (false), with the lines read so far
            // left in lines.
            if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            lines.emplace_back(buf, static_cast<size_t>(got));
        }
    }

private:
    std::unique_ptr<LiveSocket> socket_;
};

int statusOf(LiveSockets::Why why) {
    switch (why) {
        case LiveSockets::Why::kRefused: return 503;
        case LiveSockets::Why::kNoRule: return 400;
        case LiveSockets::Why::kDaemon: return 502;
        default: return 500;
    }
}

}  // namespace

FeedOpened GateFeeds::open(int rule) {
    LiveSockets::Opened o = sockets_.open(rule);
    if (!o.socket) return {nullptr, statusOf(o.why), o.message};
    // Copied before the return below moves the socket away.
    const LiveViewInfo info = o.socket->info();
    return {std::make_unique<GateFeed>(std::move(o.socket)), 0,
            "live view of rule " + std::to_string(info.rule) + " on connection " + std::to_string(info.connection) +
                " (" + info.socket + ")"};
}

}  // namespace slhost::web
