// The page's live views: each has a feed of its rule's lines (whose opening
// makes the module add the web block, and whose end makes it remove it), read
// by a thread of its own into the view. A view outlives a dropped stream for
// a few seconds, so that a reconnect carries on from its last id; a view
// without a stream for longer is ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/page_view.h"

namespace slhost::web {

// The most the live views' rings hold together.
inline constexpr size_t kMaxKeepBytes = size_t{64} << 20;

struct LiveLimits {
    size_t maxViews = 4;
    size_t streamsPerView = 4;  // a page has one; a reconnect may overlap the old for a moment
    size_t maxStreams = 8;
    // What each view's ring keeps for its page, while paused above all:
    // all views together at most kMaxKeepBytes.
    size_t keepBytes = kMaxKeepBytes / 4;
    // A view without a stream: long enough for a reload of the page to take it up again.
    std::chrono::milliseconds orphanGrace{5000};
};

// Where a view's lines come from.
class LiveFeed {
public:
    virtual ~LiveFeed() = default;  // ends the feed
    virtual int fd() const = 0;     // readable when lines wait
    // The lines that wait (none is fine); false once the feed has ended.
    virtual bool read(std::vector<std::string> &lines) = 0;
};

struct FeedOpened {
    std::unique_ptr<LiveFeed> feed;
    int status = 0;        // HTTP status of a refusal
    std::string message;   // what the service said
};
using FeedOpener = std::function<FeedOpened(int rule)>;

class LiveHub {
public:
    LiveHub(FeedOpener opener, LiveLimits limits = {});
    ~LiveHub();
    LiveHub(const LiveHub &) = delete;
    LiveHub &operator=(const LiveHub &) = delete;

    struct Opened {
        std::shared_ptr<LiveView> view;
        int status = 0;  // HTTP status of a refusal
        std::string message;
    };
    // Blocks while the feed opens. At the cap, a view whose streams have
    // all gone (its page went, perhaps to reload) makes room.
    Opened open(int rule);
    std::shared_ptr<LiveView> find(const std::string &id);
    // Ends the view and its feed; blocks while the feed ends.
    void close(const std::string &id);
    // A stream of the view starts: "" when the caps allow it, else why not.
    std::string attach(const std::string &id);
    void detach(const std::string &id);
    const LiveLimits &limits() const { return limits_; }
    // Ends every view.
    void stop();

private:
    struct Entry;
    void reap();
    void finish(Entry &entry, const std::string &reason);

    FeedOpener opener_;
    LiveLimits limits_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, std::shared_ptr<Entry>> views_;
    size_t opening_ = 0;  // views being opened
    size_t streams_ = 0;
    uint64_t nextId_ = 1;
    std::thread reaper_;
};

}  // namespace slhost::web
