#include "outbox.h"

#include <sys/socket.h>

#include <cerrno>

namespace slhost {

bool Outbox::queue(const Message &msg, size_t limit) {
    const std::string bytes = encodeMessage(msg);
    const size_t waiting = bytes_.size() - sent_;
    if (waiting > 0 && waiting + bytes.size() > limit) return false;
    if (waiting == 0) {
        bytes_.clear();
        sent_ = 0;
        progress_ = Clock::now();  // the wait starts with the first byte waiting
    } else if (sent_ > (1u << 16)) {
        bytes_.erase(0, sent_);
        sent_ = 0;
    }
    bytes_ += bytes;
    return true;
}

bool Outbox::flush(int fd) {
    while (!empty()) {
        // MSG_NOSIGNAL: a client that hung up must not end the service.
        const ssize_t put = send(fd, bytes_.data() + sent_, bytes_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (put <= 0) return false;
        sent_ += static_cast<size_t>(put);
        progress_ = Clock::now();
    }
    bytes_.clear();
    sent_ = 0;
    return true;
}

}  // namespace slhost
