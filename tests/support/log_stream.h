// A numbered stream of log lines into the daemon's stream socket, as a
// gateway's program sends them, paced to a rate from a thread of its own; and
// the reading of where each line landed.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace sltest {

// Lines 1..count, each "<14>Jan  5 00:00:00 TAG: TAG seq=N", at rate lines a
// second. A line the socket refuses is counted apart (its number kept), and
// the stream connects again for the next one. A line held back longer than
// kHeldBackSeconds counts as refused with every line after it: a daemon that
// stops reading ends the stream in bounded time.
class LogStream {
public:
    static constexpr int kHeldBackSeconds = 5;

    LogStream(std::string socketPath, std::string tag, uint32_t rate, uint32_t count)
        : path_(std::move(socketPath)), tag_(std::move(tag)), rate_(rate), count_(count) {
        thread_ = std::thread([this] { run(); });
    }
    ~LogStream() { finish(); }
    LogStream(const LogStream &) = delete;
    LogStream &operator=(const LogStream &) = delete;

    // The highest line number offered to the socket so far.
    uint32_t offered() const { return offered_.load(); }
    // Until every line has been offered.
    void finish() {
        if (thread_.joinable()) thread_.join();
    }
    // After finish(): the lines the socket refused, in order, and whether it
    // held one back past the bound.
    const std::vector<uint32_t> &refused() const { return refused_; }
    bool stalled() const { return stalled_; }
    uint32_t count() const { return count_; }
    const std::string &tag() const { return tag_; }

private:
    void connectSocket() {
        if (fd_ >= 0) close(fd_);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        snprintf(at.sun_path, sizeof at.sun_path, "%s", path_.c_str());
        const timeval bound{kHeldBackSeconds, 0};
        if (fd_ >= 0 && (setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
                         connect(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)) {
            close(fd_);
            fd_ = -1;
        }
    }
    bool sendLine(uint32_t n) {
        if (stalled_) return false;
        if (fd_ < 0) connectSocket();
        if (fd_ < 0) return false;
        char line[128];
        const int len = snprintf(line, sizeof line, "<14>Jan  5 00:00:00 %s: %s seq=%u\n", tag_.c_str(),
                                 tag_.c_str(), n);
        for (int done = 0; done < len;) {
            const ssize_t put = send(fd_, line + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                stalled_ = put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
                close(fd_);
                fd_ = -1;
                return false;
            }
            done += static_cast<int>(put);
        }
        return true;
    }
    // Sends what is due every 5 ms: a loaded machine catches up in a burst.
    void run() {
        const auto start = std::chrono::steady_clock::now();
        uint32_t n = 0;
        while (n < count_) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const uint32_t due = std::min<uint32_t>(count_, static_cast<uint32_t>(elapsed * rate_) + 1);
            for (; n < due; ++n) {
                if (!sendLine(n + 1)) {
                    refused_.push_back(n + 1);
                    if (!stalled_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                offered_.store(n + 1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    std::string path_;
    std::string tag_;
    uint32_t rate_;
    uint32_t count_;
    int fd_ = -1;
    bool stalled_ = false;
    std::atomic<uint32_t> offered_{0};
    std::vector<uint32_t> refused_;
    std::thread thread_;
};

// The stream's line numbers in a file's text, in the order they stand (the
// tag is in the message too: a rule's template puts more after the program).
inline std::vector<uint32_t> streamLinesIn(const std::string &text, const std::string &tag) {
    std::vector<uint32_t> out;
    const std::string lead = tag + " seq=";
    for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
        out.push_back(static_cast<uint32_t>(strtoul(text.c_str() + at + lead.size(), nullptr, 10)));
    }
    return out;
}

// What became of a stream's lines across the places it was written to.
struct StreamLanding {
    std::map<uint32_t, std::string> placeOf;  // each line's one place
    std::vector<uint32_t> missing;           // taken by the socket, found nowhere
    std::vector<uint32_t> twice;             // found more than once
    std::vector<std::string> outOfOrder;     // "PLACE: N after M"
};

// places: each place's name and text. refused lines are not looked for.
inline StreamLanding landingOf(const LogStream &stream, const std::map<std::string, std::string> &places) {
    StreamLanding l;
    for (const auto &[place, text] : places) {
        uint32_t last = 0;
        for (uint32_t n : streamLinesIn(text, stream.tag())) {
            if (!l.placeOf.emplace(n, place).second) l.twice.push_back(n);
            if (n <= last) l.outOfOrder.push_back(place + ": " + std::to_string(n) + " after " + std::to_string(last));
            last = n;
        }
    }
    const std::vector<uint32_t> &refused = stream.refused();
    for (uint32_t n = 1; n <= stream.count(); ++n) {
        if (l.placeOf.count(n) == 0 && !std::binary_search(refused.begin(), refused.end(), n)) l.missing.push_back(n);
    }
    return l;
}

// At most the first few numbers of a list, for a failure's message.
inline std::string firstOf(const std::vector<uint32_t> &lines, size_t most = 10) {
    std::string out;
    for (size_t i = 0; i < lines.size() && i < most; ++i) out += (i == 0 ? "" : ", ") + std::to_string(lines[i]);
    if (lines.size() > most) out += ", ... (" + std::to_string(lines.size()) + " in all)";
    return out;
}

}  // namespace sltest
