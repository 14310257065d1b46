// A client's output, written as its socket takes it and never waited for:
// the service's one loop serves every client, so a client that does not read
// must cost only its own queue, bounded, and is dropped once it has taken
// nothing for a while.
#pragma once

#include <chrono>
#include <string>

#include "protocol.h"

namespace slhost {

// What a connection may hold unsent besides a reply: a live view's lines.
constexpr size_t kMaxQueuedBytes = 1u << 20;
// A client that takes nothing of its output for this long is dropped.
constexpr std::chrono::milliseconds kStallLimit = std::chrono::seconds(5);

class Outbox {
public:
    using Clock = std::chrono::steady_clock;

    // A whole message; false (nothing queued) when the queue would grow past
    // limit. A reply is queued whatever its size: it is the answer.
    bool queue(const Message &msg, size_t limit = SIZE_MAX);
    // Writes what the socket takes now; false when the peer is gone.
    bool flush(int fd);
    bool empty() const { return sent_ == bytes_.size(); }
    // Output has waited since the last progress for longer than the limit.
    bool stalled(Clock::time_point now, std::chrono::milliseconds limit = kStallLimit) const {
        return !empty() && now - progress_ >= limit;
    }
    // When stalled() turns true, for poll's timeout; max() while empty.
    Clock::time_point deadline(std::chrono::milliseconds limit = kStallLimit) const {
        return empty() ? Clock::time_point::max() : progress_ + limit;
    }

private:
    std::string bytes_;
    size_t sent_ = 0;
    Clock::time_point progress_ = Clock::now();
};

}  // namespace slhost
