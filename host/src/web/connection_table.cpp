#include "web/connection_table.h"

#include <sys/socket.h>

namespace slhost::web {

ConnectionTable::Connection *ConnectionTable::opened(int fd) {
    auto *conn = new Connection;
    conn->fd = fd;
    conn->idleSince = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    conn->seq = nextSeq_++;
    connections_[conn->seq] = conn;
    size_t live = 0;
    for (const auto &[seq, other] : connections_) live += other->dropped ? 0 : 1;
    if (live <= cap_) return conn;
    // Full: the oldest connection that has not shown the token goes.
    for (auto &[seq, other] : connections_) {
        if (!other->authenticated && !other->dropped && other != conn) {
            other->dropped = true;
            shutdown(other->fd, SHUT_RDWR);
            break;
        }
    }
    return conn;
}

void ConnectionTable::closed(Connection *conn) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(conn->seq);
    }
    delete conn;
}

void ConnectionTable::headCame(Connection *conn, bool owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    conn->inRequest = true;
    if (owner) conn->authenticated = true;
}

void ConnectionTable::requestDone(Connection *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    conn->inRequest = false;
    conn->idleSince = Clock::now();
}

void ConnectionTable::expire(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[seq, conn] : connections_) {
        if (!conn->inRequest && !conn->dropped && now - conn->idleSince > headDeadline_) {
            conn->dropped = true;
            shutdown(conn->fd, SHUT_RDWR);
        }
    }
}

}  // namespace slhost::web
