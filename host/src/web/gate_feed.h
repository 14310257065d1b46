// A page's live view the way the service makes the socket's (live_socket.h):
// the same sockets, counted against the same cap, started ("Add") and ended
// ("Del") through the one gate to the module. No connection back to the
// service's own socket.
#pragma once

#include <memory>
#include <vector>

#include "live_socket.h"
#include "web/live_hub.h"

namespace slhost::web {

class GateFeeds {
public:
    explicit GateFeeds(LiveSockets &sockets) : sockets_(sockets) {}
    // A feed of rule's lines, or the refusal.
    FeedOpened open(int rule);

private:
    LiveSockets &sockets_;
};

}  // namespace slhost::web
