// The page's server for its tests, with a stub service behind it whose
// requests the test reads back, and live views from feeds the test writes
// to; the clients' ends of its connections and event streams.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "web/access.h"
#include "web/live_hub.h"
#include "web/web_server.h"
#include "web_load.h"

namespace slhosttest {

// A view's feed: one end of a datagram socket pair whose other end the test keeps.
class PairFeed : public slhost::web::LiveFeed {
public:
    explicit PairFeed(slsys::Fd fd) : fd_(std::move(fd)) {}
    int fd() const override { return fd_.get(); }
    bool read(std::vector<std::string> &lines) override {
        char buf[4096];
        const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return n < 0 && errno == EAGAIN;
        lines.emplace_back(buf, static_cast<size_t>(n));
        return true;
    }

private:
    slsys::Fd fd_;
};

struct Page {
    explicit Page(const slhost::web::WebOptions &options = slhost::web::WebOptions(),
                  const std::string &host = "127.0.0.1") {
        slhost::web::WebOptions o = options;
        o.address = {host, 0};
        o.ask = [this](const slhost::Message &m) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(m);
            }
            slhost::Reply r;
            // status and list with --json answer with their JSON as a value (reply.h).
            if (m.size() == 2 && m[0] == "status") r.json = {{"service", {{"pid", 1}}}};
            if (m.size() == 2 && m[0] == "list") r.json = slhost::Json::array({{{"instance", 1}, {"Name", "messages"}}});
            return r;
        };
        o.askTogether = [this](const std::vector<slhost::Message> &ms) {
            std::lock_guard<std::mutex> lock(mutex);
            holds.push_back(ms);
            // The file before and after the change, as the service would show it.
            std::vector<slhost::Reply> replies;
            for (const slhost::Message &m : ms) {
                slhost::Reply r;
                if (m[0] == "show") r.out = "file " + std::to_string(++shows) + "\n";
                if (m[0] == "add") {
                    r.json = {{"command", "add"},
                              {"exit", 1},
                              {"errors", {{{"param", "Name"}, {"message", "File name required !!"}, {"code", -224}}}}};
                }
                if (m[0] == "add") r.exitCode = 1;
                replies.push_back(r);
            }
            return replies;
        };
        o.openFeed = [this](int) {
            int sv[2];
            socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv);
            std::lock_guard<std::mutex> lock(mutex);
            feeds.emplace_back(sv[1]);
            return slhost::web::FeedOpened{std::make_unique<PairFeed>(slsys::Fd(sv[0])), 0, "live view"};
        };
        server = std::make_unique<slhost::web::WebServer>(std::move(o));
        std::string error;
        EXPECT_TRUE(server->bind(&error)) << error;
        server->serve();
        const std::string url = server->url();
        token = url.substr(url.find("token=") + 6);
        hostPort = url.substr(7, url.find('/', 7) - 7);
    }
    std::vector<std::string> owner() const {
        return {"Host: 127.0.0.1:" + std::to_string(server->port()), "Cookie: slhost_token=" + token,
                std::string(slhost::web::kTokenHeader) + ": " + token};
    }
    std::string openView() const {
        const auto a = httpRequest(server->port(), "POST", "/api/views", owner(), "rule=1");
        EXPECT_EQ(a.status, 200) << a.body;
        const size_t at = a.body.find("\"id\":\"");
        return at == std::string::npos ? "" : a.body.substr(at + 6, a.body.find('"', at + 6) - at - 6);
    }

    std::unique_ptr<slhost::web::WebServer> server;
    std::string token;
    std::string hostPort;
    std::mutex mutex;
    std::vector<slsys::Fd> feeds;
    std::vector<slhost::Message> asked;               // one request each
    std::vector<std::vector<slhost::Message>> holds;  // several in one hold of the gate
    int shows = 0;
};

// An event stream as a page opens it: the fd kept when the answer is 200,
// else the refusal's head and body.
struct EventStream {
    slsys::Fd fd;
    std::string got;
};

// Reads more of the stream until it holds needle or the limit passes (a
// liveness bound, not a timing); true if it came.
inline bool readUntil(EventStream &s, const std::string &needle, int limitMs = 5000) {
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (s.got.find(needle) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{s.fd.get(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t n = read(s.fd.get(), buf, sizeof buf);
        if (n <= 0) return false;
        s.got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

inline EventStream openEvents(const Page &page, const std::string &path) {
    EventStream s;
    s.fd = slhosttest::connectTo(page.server->port());
    std::string req = "GET " + path + " HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) req += h + "\r\n";
    req += "\r\n";
    send(s.fd.get(), req.data(), req.size(), MSG_NOSIGNAL);
    readUntil(s, "\r\n\r\n", 3000);
    if (s.got.rfind("HTTP/1.1 200", 0) == 0) return s;
    // The refusal's body follows its head.
    readUntil(s, std::string(1, '\0'), 200);  // to its end: no NUL comes
    s.fd = slsys::Fd();
    return s;
}

// One request on a connection that stays open after it: the answer's
// status once its head and body (by Content-Length) came, else 0.
inline int askOn(int fd, const std::string &request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string got;
    char buf[4096];
    for (;;) {
        const size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t at = got.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
            if (got.size() >= end + 4 + length) return got.rfind("HTTP/1.1 ", 0) == 0 ? atoi(got.c_str() + 9) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 0;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        got.append(buf, static_cast<size_t>(n));
    }
}

// Whether the server closed fd within the limit (anything it sends first is read and dropped).
inline bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        if (read(fd, buf, sizeof buf) <= 0) return true;
    }
}

}  // namespace slhosttest
