// The page's live views: each is a `live N` connection to the service (whose
// opening makes the module add the web block, and whose closing makes it
// remove it), read by a thread of its own into a bounded ring of lines. A view
// outlives a dropped stream for a few seconds, so that a reconnect carries on
// from its last id; a view without a stream for longer is ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "web/line_ring.h"
#include "web/service_link.h"

namespace slhost::web {

struct LiveLimits {
    size_t maxViews = 4;
    size_t ringLines = 20000;
    size_t ringBytes = 8u << 20;
    std::chrono::milliseconds orphanGrace{3000};  // a view without a stream
};

class LiveView {
public:
    LiveView(std::string id, int rule, int fd, const LiveLimits &limits);
    ~LiveView();  // ends the view: the service announces "Del"
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    const std::string &id() const { return id_; }
    int rule() const { return rule_; }

    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex.
    LineRing ring;
    std::string filter;
    bool invert = false;
    bool paused = false;
    uint64_t generation = 0;    // counts filter changes and clears
    uint64_t resumeAfter = 0;   // set by a resume: the page's last id
    bool resumeAsked = false;
    bool ended = false;         // the service ended the view
    bool closing = false;
    int streams = 0;
    std::chrono::steady_clock::time_point lastStream;

private:
    void read();
    std::string id_;
    int rule_;
    int fd_;
    std::thread reader_;
};

class LiveHub {
public:
    LiveHub(ServiceLink link, LiveLimits limits = {});
    ~LiveHub();
    LiveHub(const LiveHub &) = delete;
    LiveHub &operator=(const LiveHub &) = delete;

    struct Opened {
        std::shared_ptr<LiveView> view;
        int status = 0;  // HTTP status of a refusal
        std::string message;
    };
    Opened open(int rule);
    std::shared_ptr<LiveView> find(const std::string &id);
    void close(const std::string &id);
    size_t count();
    void attach(LiveView &view);
    void detach(LiveView &view);
    const LiveLimits &limits() const { return limits_; }
    // Ends every view and wakes every stream.
    void stop();

private:
    void reap();
    ServiceLink link_;
    LiveLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<LiveView>> views_;
    size_t opening_ = 0;  // views being opened
    uint64_t nextId_ = 1;
    std::thread reaper_;
};

}  // namespace slhost::web
