// The pages' event streams: one pump that writes what a source has, with a
// heartbeat and a probe between, and the two sources (a live view's lines,
// the service's changes to the rules).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "change_feed.h"
#include "web/answer.h"
#include "web/http_server.h"
#include "web/live_hub.h"

namespace slhost::web {

// Between heartbeats a stream writes an empty comment this often: a write is
// how a server learns that the page has gone.
inline constexpr std::chrono::milliseconds kStreamProbe{1000};
inline constexpr std::chrono::milliseconds kStreamHeartbeat{15000};

// What one stream tells.
class EventSource {
public:
    virtual ~EventSource() = default;  // no more wakes after it
    // wake is called, from any thread, whenever events() may have more.
    virtual void listen(std::function<void()> wake) = 0;
    // The events that wait, framed; "" when none.
    virtual std::string events() = 0;
    // All told: the stream ends.
    virtual bool finished() const = 0;
};

class EventPump : public StreamBody {
public:
    explicit EventPump(std::unique_ptr<EventSource> source) : source_(std::move(source)) {}
    void listen(std::function<void()> wake) override { source_->listen(std::move(wake)); }
    std::string next(bool &ended) override;

private:
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<EventSource> source_;
    Clock::time_point lastWrite_ = Clock::now();
    Clock::time_point lastBeat_ = Clock::now();
};

// A stream of the live view `id`, from after the resume point `after` as
// the client sent it in `what` ("": all the view holds); null with the
// refusal when the view, the point or the caps say no.
std::unique_ptr<StreamBody> openLiveStream(LiveHub &hub, const std::string &id, const std::string &after,
                                           const std::string &what, Answer *refusal);

// The pages' rules-changed streams: "hello" with the generation at once,
// then "rules" after each change, whoever made it; at most max at a time,
// apart from the live views' streams.
class ChangeStreams {
public:
    ChangeStreams(ChangeFeed *changes, size_t max) : changes_(changes), max_(max) {}
    std::unique_ptr<StreamBody> open(Answer *refusal);

private:
    friend class ChangeSource;
    ChangeFeed *changes_;  // null: this service tells none
    size_t max_;
    std::mutex mutex_;
    size_t open_ = 0;
};

}  // namespace slhost::web
