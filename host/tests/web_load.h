// Clients of the page for its tests and its benchmark: one request on a new
// connection, and a load of hostile or idle clients (slow heads, silent
// connections, event streams) driven from one thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "posix.h"

namespace slhosttest {

using Clock = std::chrono::steady_clock;

// Opens loopback TCP connections for a single timed HTTP request and for a background load, and
// turns latencies into percentiles. httpRequest blocks its caller until the server closes the
// connection or the limit passes. Load keeps its clients on non-blocking sockets polled by one
// thread: each round reopens those that are due, sends and reads where sockets are ready, and
// tallies what happened. The tallies have no lock, so the order is start, stop, then counts.
inline slsys::Fd connectTo(int port, bool nonblocking = false) {
    slsys::Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!fd) return fd;
    // EINPROGRESS is how a non-blocking connect normally starts; a later failure shows at the
    // caller's read.
    if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
        return slsys::Fd();
    }
    return fd;
}

struct HttpAnswer {
    int status = 0;  // 0: no answer within the limit
    std::string head;
    std::string body;
    std::chrono::microseconds took{0};
};

// One request on a connection of its own ("Connection: close"); the answer
// read to its end, or what came until the limit.
inline HttpAnswer httpRequest(int port, const std::string &method, const std::string &path,
                              const std::vector<std::string> &headers, const std::string &body = "",
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    HttpAnswer a;
    const auto start = Clock::now();
    slsys::Fd fd = connectTo(port);
    if (!fd) return a;
    std::string req = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
    for (const std::string &h : headers) req += h + "\r\n";
    if (!body.empty() || method == "POST" || method == "PUT") {
        req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
    }
    req += "\r\n" + body;
    if (send(fd.get(), req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return a;
    std::string got;
    char buf[8192];
    for (;;) {
        // Recomputed from start each round, so the limit covers the whole exchange, not each read.
        // When it passes, status stays 0 and the bytes received so far are not handed back.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now());
        if (left.count() <= 0) return a;
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    const size_t end = got.find("\r\n\r\n");
    if (got.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return a;
    a.status = atoi(got.c_str() + 9);
    a.head = got.substr(0, end);
    a.body = got.substr(end + 4);
    a.took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    return a;
}

// The load: slow clients that send a request head one byte every 2 s,
// connections that send nothing, and event streams held open (read and
// dropped). A client the server closes comes back after a short pause.
struct LoadPlan {
    int port = 0;
    std::string host;      // "127.0.0.1:PORT"
    std::string cookie;    // "Cookie: slhost_token=..." for the streams
    std::vector<std::string> streamPaths;
    size_t slow = 500;
    size_t idle = 100;
    size_t streams = 50;
    std::chrono::milliseconds slowStep{2000};
};

struct LoadCounts {
    size_t connects = 0;
    size_t closedByServer = 0;
    size_t streamsOpen = 0;     // answered 200 and held
    size_t streamsRefused = 0;  // answered 503
};

class Load {
public:
    explicit Load(LoadPlan plan) : plan_(std::move(plan)) {}
    ~Load() { stop(); }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Safe while the load runs.
    LoadCounts counts() const {
        std::lock_guard<std::mutex> lock(countsMutex_);
        return counts_;
    }

private:
    enum class Kind { kSlow, kIdle, kStream };
    struct Client {
        Kind kind;
        slsys::Fd fd;
        size_t sent = 0;
        std::string answer;
        bool answered = false;
        Clock::time_point next;
    };

    std::string slowHead() const {
        return "GET /api/status HTTP/1.1\r\nHost: " + plan_.host + "\r\nUser-Agent: slow\r\n\r\n";
    }

    void open(Client &c, Clock::time_point now) {
        c.fd = connectTo(plan_.port, true);
        c.sent = 0;
        c.answer.clear();
        c.answered = false;
        c.next = now + (c.kind == Kind::kSlow ? plan_.slowStep : std::chrono::milliseconds(0));
        count(&LoadCounts::connects);
        if (c.kind != Kind::kStream || !c.fd) return;
        const std::string &path = plan_.streamPaths[(&c - clients_.data()) % plan_.streamPaths.size()];
        const std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + plan_.host + "\r\n" + plan_.cookie + "\r\n\r\n";
        // The connect finishes first; the request goes out once it is writable.
        pendingRequest_[static_cast<size_t>(&c - clients_.data())] = req;
    }

    void run() {
        const auto now0 = Clock::now();
        for (size_t i = 0; i < plan_.slow; ++i) clients_.push_back({Kind::kSlow, {}, 0, "", false, now0});
        for (size_t i = 0; i < plan_.idle; ++i) clients_.push_back({Kind::kIdle, {}, 0, "", false, now0});
        for (size_t i = 0; i < plan_.streams && !plan_.streamPaths.empty(); ++i) {
            clients_.push_back({Kind::kStream, {}, 0, "", false, now0});
        }
        pendingRequest_.assign(clients_.size(), "");
        // Spread over the first step, as clients arriving one after another.
        for (size_t i = 0; i < clients_.size(); ++i) {
            clients_[i].next = now0 + std::chrono::milliseconds(static_cast<long>(i % 200) * 5);
        }
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        const std::string head = slowHead();
        char buf[16384];
        while (!stop_) {
            const auto now = Clock::now();
            fds.clear();
            which.clear();
            for (size_t i = 0; i < clients_.size(); ++i) {
                Client &c = clients_[i];
                if (!c.fd) {
                    if (now >= c.next) open(c, now);
                    if (!c.fd) continue;
                }
                short events = POLLIN;
                if (!pendingRequest_[i].empty()) events |= POLLOUT;
                fds.push_back({c.fd.get(), events, 0});
                which.push_back(i);
            }
            poll(fds.data(), fds.size(), 50);
            const auto after = Clock::now();
            for (size_t k = 0; k < fds.size(); ++k) {
                Client &c = clients_[which[k]];
                std::string &pending = pendingRequest_[which[k]];
                if ((fds[k].revents & POLLOUT) != 0 && !pending.empty()) {
                    const ssize_t n = send(c.fd.get(), pending.data(), pending.size(), MSG_NOSIGNAL);
                    if (n > 0) pending.erase(0, static_cast<size_t>(n));
                }
                if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    const ssize_t n = read(c.fd.get(), buf, sizeof buf);
                    if (n <= 0) {
                        count(&LoadCounts::closedByServer);
                        if (c.kind == Kind::kStream && !c.answered && c.answer.rfind("HTTP/1.1 200", 0) != 0) {
                            countStream(c);
                        }
                        c.fd.reset();
                        pending.clear();
                        c.next = after + std::chrono::milliseconds(200);
                        continue;
                    }
                    if (c.kind == Kind::kStream && !c.answered) {
                        c.answer.append(buf, static_cast<size_t>(n));
                        if (c.answer.size() >= 12) countStream(c);
                    }
                }
                if (c.kind == Kind::kSlow && after >= c.next && c.sent < head.size()) {
                    if (send(c.fd.get(), head.data() + c.sent, 1, MSG_NOSIGNAL) == 1) ++c.sent;
                    c.next = after + plan_.slowStep;
                }
            }
        }
    }

    void count(size_t LoadCounts::*which) {
        std::lock_guard<std::mutex> lock(countsMutex_);
        ++(counts_.*which);
    }

    void countStream(Client &c) {
        if (c.answered) return;
        c.answered = true;
        if (c.answer.rfind("HTTP/1.1 200", 0) == 0) count(&LoadCounts::streamsOpen);
        if (c.answer.rfind("HTTP/1.1 503", 0) == 0) count(&LoadCounts::streamsRefused);
    }

    LoadPlan plan_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<Client> clients_;
    std::vector<std::string> pendingRequest_;
    mutable std::mutex countsMutex_;
    LoadCounts counts_;  // written under countsMutex_
};

// Percentile p (0..100) of the sorted latencies.
// Token holders: connections that each show the token with a first
// request and then ask `path` again as soon as each answer is whole
// (looping), or hold on without a word (idle). Driven from one thread;
// a looping connection the server closes is opened again, an idle one is
// left closed.
class Holders {
public:
    Holders(int port, std::vector<std::string> headers, std::string path, size_t looping, size_t idle)
        : port_(port), path_(std::move(path)), looping_(looping), idle_(idle) {
        for (const std::string &h : headers) headers_ += h + "\r\n";
    }
    ~Holders() { stop(); }
    void start() { thread_ = std::thread([this] { run(); }); }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // Answers whole so far, and connections made.
    size_t answers() const { return answers_; }
    size_t connects() const { return connects_; }
    // Idle holders the server closed.
    size_t closed() const { return closed_; }
    // Every idle holder has had its first answer (or was closed).
    bool settled() const { return settled_; }

private:
    struct Conn {
        slsys::Fd fd;
        bool loops = false;
        bool answered = false;  // its first answer came
        std::string got;
    };
    void ask(Conn &c) {
        const std::string req = "GET " + path_ + " HTTP/1.1\r\n" + headers_ + "\r\n";
        if (send(c.fd.get(), req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) c.fd.reset();
    }
    void open(Conn &c) {
        c.fd = connectTo(port_);
        c.got.clear();
        ++connects_;
        if (c.fd) ask(c);
    }
    // Whether got begins with a whole answer; if so it is cut off.
    static bool whole(std::string &got) {
        const size_t end = got.find("\r\n\r\n");
        if (end == std::string::npos) return false;
        const size_t at = got.find("Content-Length: ");
        const size_t length = at == std::string::npos || at > end ? 0 : std::stoul(got.substr(at + 16));
        if (got.size() < end + 4 + length) return false;
        got.erase(0, end + 4 + length);
        return true;
    }
    void run() {
        // Opened one at a time, each showing the token before the next
        // comes, as pages do: none is a stranger the cap drops first.
        std::vector<Conn> conns(looping_ + idle_);
        size_t opened = 0;
        char buf[8192];
        while (!stopping_) {
            bool waiting = false;
            for (size_t i = 0; i < opened; ++i) waiting = waiting || (conns[i].fd && !conns[i].answered);
            for (size_t k = 0; k < 1 && !waiting && opened < conns.size(); ++k, ++opened) {
                conns[opened].loops = opened < looping_;
                open(conns[opened]);
            }
            std::vector<pollfd> ps;
            for (const Conn &c : conns) ps.push_back({c.fd ? c.fd.get() : -1, POLLIN, 0});
            const bool ready = poll(ps.data(), ps.size(), 20) > 0;
            size_t settled = 0;
            for (size_t i = 0; i < conns.size(); ++i) {
                Conn &c = conns[i];
                if (ready && ps[i].revents != 0) {
                    const ssize_t n = read(c.fd.get(), buf, sizeof buf);
                    if (n <= 0) {
                        if (c.loops) {
                            open(c);
                        } else {
                            c.fd.reset();
                            c.answered = true;
                            ++closed_;
                        }
                        continue;
                    }
                    c.got.append(buf, static_cast<size_t>(n));
                    while (whole(c.got)) {
                        ++answers_;
                        c.answered = true;
                        if (c.loops) ask(c);
                    }
                }
                settled += !c.loops && c.answered ? 1 : 0;
            }
            settled_ = opened == conns.size() && settled == idle_;
        }
    }

    int port_;
    std::string headers_;
    std::string path_;
    size_t looping_;
    size_t idle_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<size_t> answers_{0};
    std::atomic<size_t> connects_{0};
    std::atomic<size_t> closed_{0};
    std::atomic<bool> settled_{false};
};

// Percentile p (0..100) of the sorted latencies.
inline double percentileMs(std::vector<std::chrono::microseconds> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    // For four values, p 50 gives index 2, the third smallest; p 100 would give 4, past the end,
    // and is held to 3.
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size())));
    return static_cast<double>(v[k].count()) / 1000.0;
}

}  // namespace slhosttest
