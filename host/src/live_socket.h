// One live view's socket, the same for the command line's views and the
// page's: a datagram socket bound where the daemon's web block of a rule and
// connection writes, writable by its user only; the module is told "Add"
// once it is there and "Del" when it ends, and then the socket goes. One
// owner of them all (LiveSockets) numbers the connections, keeps the one cap
// that every view counts against and lists them for the status.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_gate.h"
#include "protocol.h"
#include "request_handler.h"
#include "unique_fd.h"

namespace slhost {

// The directory of the module's web-block sockets.
inline constexpr char kLiveSocketDir[] = "/tmp";
// Live views that one service keeps open at a time, the command line's and
// the page's together.
constexpr size_t kMaxLiveViews = 4;

// Where the daemon's web block of a rule and connection writes:
// "<dir>/<rule>_<connection>.sock".
std::string liveSocketPath(const std::string &dir, int rule, int connection);

class LiveSockets;

class LiveSocket {
public:
    ~LiveSocket();  // "Del", the socket closed and removed
    LiveSocket(const LiveSocket &) = delete;
    LiveSocket &operator=(const LiveSocket &) = delete;

    int fd() const { return socket_.get(); }  // non-blocking; readable when datagrams wait
    const LiveViewInfo &info() const { return info_; }
    // The module's answer to "Add".
    const Reply &added() const { return added_; }

private:
    friend class LiveSockets;
    LiveSocket(LiveSockets &owner, Fd socket, LiveViewInfo info, Reply added)
        : owner_(owner), socket_(std::move(socket)), info_(std::move(info)), added_(std::move(added)) {}
    LiveSockets &owner_;
    Fd socket_;
    LiveViewInfo info_;
    Reply added_;
};

class LiveSockets {
public:
    // socketDir is the module's own but for tests, which keep it in scratch space.
    explicit LiveSockets(ModuleGate &gate, std::string socketDir = kLiveSocketDir, size_t max = kMaxLiveViews)
        : gate_(gate), socketDir_(std::move(socketDir)), max_(max) {}

    enum class Why { kNone, kRefused, kNoRule, kSystem, kDaemon };
    struct Opened {
        std::unique_ptr<LiveSocket> socket;
        Why why = Why::kNone;  // of a refusal
        std::string message;   // "live: ..." when refused
        Reply added;           // the module's answer, when it was asked
    };
    // Blocks while the module and the daemon take the view's block.
    Opened open(int rule);
    // The open views, oldest first; safe from any thread.
    std::vector<LiveViewInfo> info() const;
    size_t count() const;
    size_t max() const { return max_; }

private:
    friend class LiveSocket;
    void ended(const LiveViewInfo &info);
    Opened refused(Why why, std::string message, Reply added = {});

    ModuleGate &gate_;
    std::string socketDir_;
    size_t max_;
    mutable std::mutex mutex_;
    std::vector<LiveViewInfo> open_;
    size_t opening_ = 0;  // counted against the cap while they open
    int nextConnection_ = 1;
};

}  // namespace slhost
