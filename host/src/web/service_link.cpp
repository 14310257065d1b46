/*
 * Connects to the service's Unix socket, sends one request and, for a live view, wraps the
 * connection as a feed of lines. openFeed reads a first reply that accepts or refuses the view;
 * later messages on the same descriptor are lines, so that reply has to be read before the feed
 * takes the descriptor over.
 */
#include "web/service_link.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "unique_fd.h"

namespace slhost::web {

int ServiceLink::open(const Message &request, std::string *error) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must hold the closing NUL too, so a path exactly as long as the array is refused.
    if (path_.size() >= sizeof addr.sun_path) {
        *error = "socket path " + path_ + " is too long";
        return -1;
    }
    memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || !writeMessage(fd, request)) {
        *error = "cannot reach the service at " + path_ + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace slhost::web

namespace slhost::web {

namespace {

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    return text;
}

class ServiceFeed : public LiveFeed {
public:
    explicit ServiceFeed(Fd fd) : fd_(std::move(fd)) {}
    int fd() const override { return fd_.get(); }
    bool read(std::vector<std::string> &lines) override {
        Message msg;
        // A line is a message of exactly one part; another shape ends the feed like a failed read.
        if (!readMessage(fd_.get(), msg) || msg.size() != 1) return false;
        lines.push_back(std::move(msg[0]));
        return true;
    }

private:
    Fd fd_;
};

}  // namespace

FeedOpened ServiceLink::openFeed(int rule) const {
    std::string error;
    Fd fd(open({"live", std::to_string(rule)}, &error));
    // 502 stands for no usable answer, 400 for the service's own refusal.
    if (!fd) return {nullptr, 502, error};
    Message raw;
    Reply reply;
    if (!readMessage(fd.get(), raw) || !decodeReply(raw, reply)) {
        return {nullptr, 502, "the service gave no answer to the live view"};
    }
    if (reply.exitCode != 0) return {nullptr, 400, firstLine(reply.err)};
    return {std::make_unique<ServiceFeed>(std::move(fd)), 0, firstLine(reply.err)};
}

}  // namespace slhost::web
