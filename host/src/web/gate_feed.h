// A page's live view the way the service makes the socket's: a datagram
// socket bound where the module's web block writes, and the view's start
// ("Add") and end ("Del") through the one gate to the module. No connection
// back to the service's own socket.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "module_gate.h"
#include "request_handler.h"
#include "web/live_hub.h"

namespace slhost::web {

class GateFeeds {
public:
    // socketDir is the module's own but for tests.
    GateFeeds(ModuleGate &gate, std::string socketDir);
    // A feed of rule's lines, or the refusal.
    FeedOpened open(int rule);
    // The page's views as the status lists them.
    std::vector<LiveViewInfo> info() const;

private:
    friend class GateFeed;
    void forget(int rule, int connection);

    ModuleGate &gate_;
    std::string socketDir_;
    std::atomic<int> nextConnection_{1};
    mutable std::mutex mutex_;
    std::vector<LiveViewInfo> open_;
};

}  // namespace slhost::web
