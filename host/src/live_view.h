// Live views of a rule over the service's socket: for each viewer a live
// socket (live_socket.h: bound where the daemon's web block writes, announced
// to the module as notification 99, "Add"), whose every datagram goes on to
// the viewer; when the viewer goes, the socket ends ("Del").
#pragma once

#include <poll.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "live_socket.h"
#include "module_gate.h"
#include "outbox.h"
#include "protocol.h"
#include "request_handler.h"
#include "unique_fd.h"

namespace slhost {

// Removes the sockets "<rule>_<connection>.sock" in dir that nobody is bound
// to any more (left by a service that was killed); returns their paths.
std::vector<std::string> removeStaleLiveSockets(const std::string &dir);

class LiveViews {
public:
    // The views count against the sockets' cap with the page's.
    explicit LiveViews(LiveSockets &sockets) : sockets_(sockets) {}
    // With sockets of their own (socketDir is the module's own but for
    // tests, which keep it in scratch space).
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
        std::unique_ptr<LiveSocket> socket;
    };
    void end(View &view);
    bool pass(View &view);

    std::unique_ptr<LiveSockets> own_;
    LiveSockets &sockets_;
    // Changed by the service's loop only; the lock keeps info() on another
    // thread from reading it half-changed. Never held while the module runs.
    mutable std::mutex lock_;
    std::vector<View> views_;
};

}  // namespace slhost
