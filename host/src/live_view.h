// Live views of a rule: for each viewer the service binds a datagram socket
// where the daemon's web block writes, announces the connection to the module
// (notification 99, "Add"), passes every datagram on to the viewer and, when
// the viewer goes, announces "Del" and removes the socket.
#pragma once

#include <poll.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "module_gate.h"
#include "outbox.h"
#include "protocol.h"
#include "request_handler.h"
#include "unique_fd.h"

namespace slhost {

// The directory of the module's web-block sockets.
inline constexpr char kLiveSocketDir[] = "/tmp";
// Where the daemon's web block of a rule and connection writes:
// "<dir>/<rule>_<connection>.sock".
std::string liveSocketPath(const std::string &dir, int rule, int connection);

// Removes the sockets "<rule>_<connection>.sock" in dir that nobody is bound
// to any more (left by a service that was killed); returns their paths.
std::vector<std::string> removeStaleLiveSockets(const std::string &dir);

// Live views that one service keeps open at a time, as on the page.
constexpr size_t kMaxLiveViews = 4;

class LiveViews {
public:
    // socketDir is the module's own but for tests, which keep it in scratch space.
    explicit LiveViews(ModuleGate &gate, std::string socketDir = kLiveSocketDir);
    ~LiveViews();
    LiveViews(const LiveViews &) = delete;
    LiveViews &operator=(const LiveViews &) = delete;

    // A view that did not start: the client's connection back, with the
    // answer that the caller sends it.
    struct Refusal {
        Fd client;
        Reply reply;
    };
    // Takes the client's connection (non-blocking) for a "live N" request:
    // keeps it while the view runs, or gives it back with the refusal.
    std::optional<Refusal> open(Fd client, const Message &request);
    // Appends the descriptors to watch.
    void watch(std::vector<pollfd> &fds) const;
    // Acts on the descriptors that watch() appended from index `from`; ends
    // the views whose viewer went, and those whose viewer takes nothing of
    // its lines within the stall limit (outbox.h).
    void serve(const std::vector<pollfd> &fds, size_t from);
    // When serve() must run at the latest, to drop a viewer that stalled.
    Outbox::Clock::time_point deadline() const;
    // Ends every view (before the service stops).
    void endAll();
    size_t count() const { return views_.size(); }
    // The open views; safe from any thread (the status of the web page).
    std::vector<LiveViewInfo> info() const;

private:
    struct View {
        Fd client;
        Outbox out;
        Fd socket;
        int rule = 0;
        int connection = 0;
        std::string path;
    };
    void end(View &view);
    bool pass(View &view);

    ModuleGate &gate_;
    std::string socketDir_;
    // Changed by the service's loop only; the lock keeps info() on another
    // thread from reading it half-changed. Never held while the module runs.
    mutable std::mutex lock_;
    std::vector<View> views_;
    int nextConnection_ = 1;
};

}  // namespace slhost
