#include "web/connection_table.h"

#include <sys/socket.h>

namespace slhost::web {

ConnectionTable::Connection *ConnectionTable::opened(int fd) {
    auto *conn = new Connection;
    conn->fd = fd;
    conn->idleSince = Clock::now();
    conn->openedAt = conn->idleSince;
    std::lock_guard<std::mutex> lock(mutex_);
    conn->seq = nextSeq_++;
    connections_[conn->seq] = conn;
    size_t live = 0;
    for (const auto &[seq, other] : connections_) live += other->dropped ? 0 : 1;
    if (live <= cap_) return conn;
    // Full: the oldest connection that has not shown the token goes, once it
    // has had a moment to send its head; else the owner's connection idle
    // the longest between its requests, once idle for a moment too (its
    // client opens another when it needs one). A new connection, which has
    // made no request yet, so keeps its room: a page's next request is not
    // lost to clients that loop or hold on. Only far beyond the cap does
    // the moment not count.
    const auto now = Clock::now();
    const bool far = live > 2 * cap_;
    Connection *stranger = nullptr;
    Connection *holder = nullptr;
    for (auto &[seq, other] : connections_) {
        if (other->dropped || other == conn) continue;
        if (!other->authenticated) {
            if (stranger == nullptr && (far || now - other->openedAt >= kNewConnectionGrace)) stranger = other;
        } else if (!other->inRequest && (far || now - other->idleSince >= kNewConnectionGrace) &&
                   (holder == nullptr || other->idleSince < holder->idleSince)) {
            holder = other;
        }
    }
    Connection *victim = stranger != nullptr ? stranger : holder;
    if (victim != nullptr) {
        victim->dropped = true;
        shutdown(victim->fd, SHUT_RDWR);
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
