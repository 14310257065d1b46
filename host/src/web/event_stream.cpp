/*
 * Feeds the pages' event streams. An EventPump takes text from its source or, when the source has
 * been quiet long enough, fills in with a comment line. A source registers its wake callback with
 * a view or a change feed, and its destructor withdraws the callback and gives back the place
 * counted when the stream was opened.
 */
#include "web/event_stream.h"

#include <cstdlib>

#include "web/page_view.h"

namespace slhost::web {

// The source is asked whether it is finished before it is asked for events, so its last events go
// out in one call and the next call reports the end.
std::string EventPump::next(bool &ended) {
    if (source_->finished()) {
        ended = true;
        return "";
    }
    std::string out = source_->events();
    const auto now = Clock::now();
    // Real events move lastWrite_ but not lastBeat_: after 20 busy seconds the first quiet call
    // sends a heartbeat. With no events at all, a probe goes out about each second until the
    // heartbeat is due.
    if (out.empty() && now - lastBeat_ >= kStreamHeartbeat) {
        out = ": heartbeat\n\n";
        lastBeat_ = now;
    } else if (out.empty() && now - lastWrite_ >= kStreamProbe) {
        out = ":\n";
    }
    if (!out.empty()) lastWrite_ = now;
    return out;
}

namespace {

class LiveSource : public EventSource {
public:
    LiveSource(LiveHub &hub, std::string id, std::shared_ptr<LiveView> view, uint64_t lastId)
        : hub_(hub), id_(std::move(id)), view_(std::move(view)), cursor_(view_->cursor(lastId)) {}
    ~LiveSource() override {
        if (watch_ != 0) view_->unwatch(watch_);
        hub_.detach(id_);
    }
    void listen(std::function<void()> wake) override { watch_ = view_->watch(std::move(wake)); }
    std::string events() override { return sseEvents(view_->next(cursor_)); }
    bool finished() const override { return cursor_.finished; }

private:
    LiveHub &hub_;
    std::string id_;
    std::shared_ptr<LiveView> view_;
    // Built from view_, as the constructor's parameter is already moved from; view_ must stay
    // declared before it.
    LiveView::Cursor cursor_;
    uint64_t watch_ = 0;
};

}  // namespace

std::unique_ptr<StreamBody> openLiveStream(LiveHub &hub, const std::string &id, const std::string &after,
                                           const std::string &what, Answer *refusal) {
    std::shared_ptr<LiveView> view = hub.find(id);
    if (!view) {
        *refusal = errorAnswer("no live view " + id + " (it ended)", 404);
        return nullptr;
    }
    std::string refused;
    const std::optional<uint64_t> lastId = view->resumePoint(after, what, &refused);
    if (!lastId) {
        *refusal = errorAnswer(refused, 400);
        return nullptr;
    }
    // Attached last, so the refusals above have nothing to undo; from here on ~LiveSource
    // detaches.
    refused = hub.attach(id);
    if (!refused.empty()) {
        *refusal = errorAnswer(refused, 503);
        return nullptr;
    }
    return std::make_unique<EventPump>(std::make_unique<LiveSource>(hub, id, std::move(view), *lastId));
}

class ChangeSource : public EventSource {
public:
    explicit ChangeSource(ChangeStreams &owner) : owner_(owner) {}
    ~ChangeSource() override {
        if (watch_ != 0) owner_.changes_->unwatch(watch_);
        std::lock_guard<std::mutex> lock(owner_.mutex_);
        --owner_.open_;
    }
    void listen(std::function<void()> wake) override { watch_ = owner_.changes_->watch(std::move(wake)); }
    // "hello" first, then "rules" once the generation moved on (several
    // changes between two writes make one).
    std::string events() override {
        // Read once, so that the number sent and told_ agree. Told 4, then changes to 5 and 6
        // before the next call: one "rules" with 6 goes out.
        const uint64_t now = owner_.changes_->generation();
        if (greeted_ && now == told_) return "";
        const char *name = greeted_ ? "rules" : "hello";
        greeted_ = true;
        told_ = now;
        return std::string("event: ") + name + "\ndata: " + dumped(AnswerJson{{"generation", now}}) + "\n\n";
    }
    bool finished() const override { return false; }

private:
    ChangeStreams &owner_;
    uint64_t told_ = 0;     // the last generation the page was told of
    bool greeted_ = false;  // the first event ("hello") went out
    uint64_t watch_ = 0;
};

std::unique_ptr<StreamBody> ChangeStreams::open(Answer *refusal) {
    if (changes_ == nullptr) {
        *refusal = errorAnswer("this service tells no changes", 404);
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_ >= max_) {
            *refusal = errorAnswer("already " + std::to_string(max_) +
                                       " pages follow the rules' changes (the most this service keeps); close one first",
                                   503);
            return nullptr;
        }
        // Counted under the same lock as the check, so two pages cannot both take the last place.
        ++open_;
    }
    return std::make_unique<EventPump>(std::make_unique<ChangeSource>(*this));
}

}  // namespace slhost::web
