// The server's connections as its caps see them: beyond the cap the oldest
// connection that never showed the owner's token goes (none younger than a
// second; else the owner's idle the longest for a second at least, none in
// a request; past twice the cap, the second does not count), and a request head
// that does not come whole within its deadline loses its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

namespace slhost::web {

class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;
    // How long a new or idle connection is not dropped for the cap.
    static constexpr std::chrono::milliseconds kNewConnectionGrace{1000};
    struct Connection {
        uint64_t seq = 0;
        int fd = -1;
        Clock::time_point openedAt;
        Clock::time_point idleSince;  // opened, or its last request done
        bool authenticated = false;   // it has shown the token
        bool inRequest = false;       // a whole head has come; the request is being served
        bool dropped = false;
    };

    ConnectionTable(size_t cap, std::chrono::milliseconds headDeadline) : cap_(cap), headDeadline_(headDeadline) {}

    // A new connection; the table holds it until closed(). A connection
    // dropped here is shut down: the server closes it on its next turn,
    // before any of its callbacks would have closed the descriptor.
    Connection *opened(int fd);
    void closed(Connection *conn);
    void headCame(Connection *conn, bool owner);
    void requestDone(Connection *conn);
    // Drops the connections whose head is overdue.
    void expire(Clock::time_point now);

private:
    size_t cap_;
    std::chrono::milliseconds headDeadline_;
    std::mutex mutex_;
    std::map<uint64_t, Connection *> connections_;  // oldest first
    uint64_t nextSeq_ = 1;
};

}  // namespace slhost::web
