// One live view of the page: the lines of a rule as they arrive, kept in a
// ring bounded in bytes, and what the page asked of it (pause, level floor,
// filter, clear, resume). The floor and the filter apply here, so that the
// lines they leave out never reach the page.
// A stream reads it through a cursor of its own: next() hands it the events
// it has not had, which sseEvent() words for the wire.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "web/line_ring.h"

namespace slhost::web {

struct LiveEvent {
    enum class Kind { kHello, kLine, kReset, kGap, kEnd };
    Kind kind = Kind::kLine;
    uint64_t id = 0;       // kLine: the line's id; kHello: the newest id held
    int64_t timeMs = 0;    // kLine
    std::string severity;  // kLine
    std::string text;      // kLine: the line; kReset: the filter; kEnd: the reason
    std::string message;   // kLine: the line without its head (messageOf)
    bool invert = false;   // kReset
    uint64_t lost = 0;     // kGap: lines gone from the ring before the stream had them
    int rule = 0;          // kHello
};

// The event as Server-Sent Events carry it ("id:", "event:", "data:" lines
// and a blank line). Lines go as a JSON array of them, the id that of the
// last (a ring id), so that a reconnect's Last-Event-ID carries on after it.
std::string sseEvent(const LiveEvent &event);
// The events in order, the lines that come together as one event: a page
// that takes thousands of lines a second pays for each event it gets.
std::string sseEvents(const std::vector<LiveEvent> &events);

class LiveView {
public:
    LiveView(std::string id, int rule, size_t keepBytes);
    LiveView(const LiveView &) = delete;
    LiveView &operator=(const LiveView &) = delete;

    const std::string &id() const { return id_; }
    int rule() const { return rule_; }

    // What the rule's feed brings.
    void push(std::string line, int64_t timeMs);
    // No more lines: each stream gets what it has not had, then an end with
    // the reason.
    void end(const std::string &reason);
    bool ended() const;

    // What the page asks, taken together.
    struct Steering {
        std::optional<bool> paused;
        // The page has every line up to this id: its streams carry on from there.
        std::optional<uint64_t> after;
        std::optional<std::string> filter;
        std::optional<bool> invert;
        // The least severe level shown (0: emerg ... 7: debug); -1: every line.
        std::optional<int> floor;
        // The rows the page keeps: a new filter sends it at most the newest
        // that many lines that pass (none given: all the ring holds).
        std::optional<size_t> keep;
        bool clear = false;
    };
    void steer(const Steering &steering);

    // What a page that takes the view up again (after a reload) needs.
    struct State {
        std::string filter;
        bool invert = false;
        bool paused = false;
        int floor = -1;
        uint64_t first = 0;  // the oldest id the ring holds (last + 1 when none)
        uint64_t last = 0;   // the newest id it ever held
        // While paused: the lines kept since the pause, what they count
        // against the ring's bound, and those of them the bound made go.
        uint64_t kept = 0;
        size_t keptBytes = 0;
        size_t keepBytes = 0;
        uint64_t lost = 0;
    };
    State state() const;

    // A resume point as a client sends it (Last-Event-ID, "after"): a line
    // id from 0 to the newest one; "" is 0. None, with the refusal naming
    // that range, for anything else: a stream told to wait for a line past
    // the newest would never get one.
    std::optional<uint64_t> resumePoint(const std::string &text, const std::string &what,
                                        std::string *refusal) const;

    struct Cursor {
        uint64_t after = 0;       // the last id this stream has seen
        uint64_t generation = 0;  // of the filter and the clears
        uint64_t resumes = 0;
        bool started = false;
        bool finished = false;    // the end went out
    };
    // A new stream's cursor: after lastEventId (0: all the ring holds).
    Cursor cursor(uint64_t lastEventId) const;
    // The events since the cursor, at most maxLines lines of them; empty
    // when there is nothing new.
    std::vector<LiveEvent> next(Cursor &cursor, size_t maxLines = 400) const;

    // Called, without the view's lock, whenever next() may have more.
    using Waker = std::function<void()>;
    uint64_t watch(Waker waker);
    void unwatch(uint64_t handle);

private:
    void wake();
    bool matches(const LiveLine &line) const;
    // The id after which the newest lines that match, as many as a page keeps, start.
    uint64_t replayFrom() const;

    const std::string id_;
    const int rule_;
    mutable std::mutex mutex_;
    LineRing ring_;
    std::string filter_;
    std::string foldedFilter_;
    bool invert_ = false;
    int floor_ = -1;
    size_t keep_ = SIZE_MAX;
    bool paused_ = false;
    uint64_t pausedAfter_ = 0;  // the newest id when the pause began
    uint64_t generation_ = 0;
    uint64_t resumeAfter_ = 0;
    uint64_t resumes_ = 0;
    bool ended_ = false;
    std::string endReason_;

    std::mutex watchMutex_;
    std::map<uint64_t, Waker> watchers_;
    uint64_t nextWatch_ = 1;
};

}  // namespace slhost::web
