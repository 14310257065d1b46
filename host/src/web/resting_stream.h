// The transport's event stream: written from the server's loop; between
// writes its connection rests (suspended) until its body or the probe wakes it.
#pragma once

#include <microhttpd.h>
#include <poll.h>

#include <memory>
#include <mutex>
#include <string>

#include "web/http_server.h"

namespace slhost::web {

struct Stream {
    void *owner = nullptr;  // the server
    MHD_Connection *connection = nullptr;
    int fd = -1;  // the connection's socket
    std::unique_ptr<StreamBody> body;
    std::string out;
    size_t outPos = 0;
    std::mutex mutex;
    bool suspended = false;
    bool woken = false;
    bool closing = false;  // the server ends: no more rest
    bool gone = false;     // its client hung up while it rested

    // A resting stream's client that has hung up is let go at once, not at
    // its next write: its place (a view's slot) comes free.
    void noticeHangUp() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!suspended || fd < 0) return;  // only a resting connection's socket is surely its own
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return;
        gone = true;
        suspended = false;
        MHD_resume_connection(connection);
    }

    void wake() {
        std::lock_guard<std::mutex> lock(mutex);
        if (suspended) {
            suspended = false;
            MHD_resume_connection(connection);
        } else {
            woken = true;
        }
    }
};

}  // namespace slhost::web
