/*
 * Keeps a live view's recent lines in a ring and turns what a stream has not had yet into
 * server-sent event text. push, end and steer change the state under mutex_, release it and then
 * wake the watchers; a stream's next call, made with its own Cursor, picks the change up. Steering
 * reaches streams through two counters, generation_ and resumes_: a cursor holding an older count
 * has to start over or move.
 */
#include "web/page_view.h"

#include <algorithm>

#include "json.h"
#include "web/answer.h"

namespace slhost::web {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string folded(std::string text) {
    for (char &c : text) c = fold(c);
    return text;
}

// Whether text holds part (folded already), ASCII letters in either case.
bool containsFolded(const std::string &text, const std::string &part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return fold(a) == b; }) != text.end();
}


}  // namespace

namespace {

Json lineOf(const LiveEvent &e) {
    return {{"id", e.id}, {"t", e.timeMs}, {"sev", e.severity}, {"msg", e.message}, {"text", e.text}};
}

// The id is that of the batch's last line, so a browser that reconnects with it as Last-Event-ID
// carries on after the whole batch.
std::string linesEvent(const Json &lines, uint64_t lastId) {
    return "id: " + std::to_string(lastId) + "\ndata: " + dumped(lines) + "\n\n";
}

}  // namespace

// Only line events carry an id: a hello, reset, gap or end leaves the browser's last id where it
// was. The retry field sets its wait before a reconnect to 1000 ms.
std::string sseEvent(const LiveEvent &e) {
    using Kind = LiveEvent::Kind;
    switch (e.kind) {
        case Kind::kHello:
            return "retry: 1000\nevent: hello\ndata: " + dumped({{"rule", e.rule}, {"last", e.id}}) + "\n\n";
        case Kind::kLine:
            return linesEvent(Json::array({lineOf(e)}), e.id);
        case Kind::kReset:
            return "event: reset\ndata: " + dumped({{"filter", e.text}, {"invert", e.invert}}) + "\n\n";
        case Kind::kGap:
            return "event: gap\ndata: " + dumped({{"lost", e.lost}}) + "\n\n";
        case Kind::kEnd:
            return "event: end\ndata: " + dumped({{"reason", e.text}}) + "\n\n";
    }
    return "";
}

std::string sseEvents(const std::vector<LiveEvent> &events) {
    std::string out;
    Json lines = Json::array();
    uint64_t lastId = 0;
    for (const LiveEvent &e : events) {
        if (e.kind == LiveEvent::Kind::kLine) {
            lines.push_back(lineOf(e));
            lastId = e.id;
            continue;
        }
        if (!lines.empty()) out += linesEvent(lines, lastId);
        lines = Json::array();
        out += sseEvent(e);
    }
    if (!lines.empty()) out += linesEvent(lines, lastId);
    return out;
}

LiveView::LiveView(std::string id, int rule, size_t keepBytes)
    : id_(std::move(id)), rule_(rule), ring_(keepBytes) {}

void LiveView::push(std::string line, int64_t timeMs) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing is added after the end, so streams can catch up with the last line and finish.
        if (ended_) return;
        ring_.push(std::move(line), timeMs);
    }
    wake();
}

void LiveView::end(const std::string &reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first reason stands; a later call changes nothing and wakes nobody.
        if (ended_) return;
        ended_ = true;
        endReason_ = reason;
    }
    wake();
}

bool LiveView::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

void LiveView::steer(const Steering &st) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Marked only on the step from running to paused: a repeated pause must not move the point
        // from which kept and lost lines are counted.
        if (st.paused && *st.paused && !paused_) pausedAfter_ = ring_.lastId();
        if (st.paused) paused_ = *st.paused;
        if (st.keep) keep_ = *st.keep;
        if (st.filter || st.invert || st.floor) {
            if (st.filter) filter_ = *st.filter;
            if (st.invert) invert_ = *st.invert;
            if (st.floor) floor_ = *st.floor;
            foldedFilter_ = folded(filter_);
            // Makes each stream reset and replay, even when the new value equals the old one.
            ++generation_;
        }
        if (st.clear) {
            ring_.clear();
            pausedAfter_ = ring_.lastId();
            ++generation_;
        }
        if (st.after) {
            resumeAfter_ = *st.after;
            // A counter rather than a comparison of ids, so that resuming twice from the same id
            // moves the streams twice.
            ++resumes_;
        }
    }
    wake();
}

LiveView::State LiveView::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    State st{filter_, invert_, paused_, floor_, ring_.firstId(), ring_.lastId()};
    st.keepBytes = ring_.maxBytes();
    // Counted from the pause mark. With the mark at 100 and the ring holding 151 to 400, gone is
    // 150, kept 250 and lost 50; were the ring to start at 81, kept would be 300 and lost 0.
    if (paused_) {
        const uint64_t gone = ring_.firstId() - 1;
        st.kept = ring_.lastId() - std::max(gone, pausedAfter_);
        st.keptBytes = ring_.bytesAfter(pausedAfter_);
        st.lost = gone > pausedAfter_ ? gone - pausedAfter_ : 0;
    }
    return st;
}

std::optional<uint64_t> LiveView::resumePoint(const std::string &text, const std::string &what,
                                              std::string *refusal) const {
    const uint64_t newest = state().last;
    uint64_t id = 0;
    bool number = text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
    for (size_t i = 0; number && i < text.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication, since 20 digits can still exceed 64 bits. A wrapped id
        // is not used: number is false by then and ends the loop.
        number = id <= (UINT64_MAX - digit) / 10;
        id = id * 10 + digit;
    }
    if (number && id <= newest) return id;
    *refusal = what + " takes a line id from 0 to " + std::to_string(newest) + " (the newest line of this view)";
    return std::nullopt;
}

LiveView::Cursor LiveView::cursor(uint64_t lastEventId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    Cursor c;
    c.after = lastEventId;
    c.generation = generation_;
    c.resumes = resumes_;  // a resume asked before this stream is the stream's own Last-Event-ID
    return c;
}

// Needs mutex_ held. Inverting turns round only the text test; a line below the floor stays hidden
// either way.
bool LiveView::matches(const LiveLine &line) const {
    if (!passesFloor(line.head, floor_)) return false;
    return containsFolded(line.text, foldedFilter_) != invert_;
}

// Walks back from the newest line to the keep_-th match and returns the id before it, as a cursor
// names the last line already had. With keep_ 2 and matches at 4, 7 and 10 it returns 6. With
// fewer matches the replay covers the whole ring.
uint64_t LiveView::replayFrom() const {
    size_t found = 0;
    for (uint64_t id = ring_.lastId(); id >= ring_.firstId() && id > 0; --id) {
        if (matches(ring_.at(id)) && ++found == keep_) return id - 1;
    }
    return ring_.firstId() - 1;
}

std::vector<LiveEvent> LiveView::next(Cursor &c, size_t maxLines) const {
    using Kind = LiveEvent::Kind;
    std::vector<LiveEvent> out;
    // Read without the lock: a cursor belongs to one stream and must not be shared between
    // threads.
    if (c.finished) return out;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!c.started) {
        c.started = true;
        LiveEvent hello;
        hello.kind = Kind::kHello;
        hello.rule = rule_;
        hello.id = ring_.lastId();
        out.push_back(hello);
    }
    if (c.generation != generation_) {
        // A new filter or a clear: the page empties its rows and gets what
        // the ring holds, through the new filter, as much as it keeps.
        c.generation = generation_;
        c.after = replayFrom();
        LiveEvent reset;
        reset.kind = Kind::kReset;
        reset.text = filter_;
        reset.invert = invert_;
        out.push_back(reset);
    }
    // Comes after the replay above, so that when one steering both filters and resumes, the asked
    // id wins.
    if (c.resumes != resumes_) {
        c.resumes = resumes_;
        c.after = resumeAfter_;
    }
    // While paused the cursor stays put, so the held lines follow once the pause ends, and those
    // the ring dropped are told as a gap. A cursor at 100 with the ring starting at 151 has lost
    // 50, whether or not they match the filter.
    if (!paused_ && ring_.lastId() > c.after) {
        if (ring_.firstId() > c.after + 1) {
            LiveEvent gap;
            gap.kind = Kind::kGap;
            gap.lost = ring_.firstId() - c.after - 1;
            out.push_back(gap);
        }
        // Lines that do not match cost the stream nothing but this look.
        size_t taken = 0;
        // maxLines bounds the matches, not the lines looked at. The cursor also passes lines that
        // do not match, so the next call does not test them again.
        for (uint64_t id = std::max(c.after + 1, ring_.firstId()); id <= ring_.lastId() && taken < maxLines; ++id) {
            const LiveLine &l = ring_.at(id);
            c.after = id;
            if (!matches(l)) continue;
            ++taken;
            LiveEvent line;
            line.id = l.id;
            line.timeMs = l.timeMs;
            line.severity = l.head.level;
            line.message = messageOf(l.text, l.head);
            line.text = l.text;
            out.push_back(std::move(line));
        }
    }
    // The end comes after the lines the stream has not had, unless it is paused.
    if (ended_ && (paused_ || ring_.lastId() <= c.after)) {
        c.finished = true;
        LiveEvent end;
        end.kind = Kind::kEnd;
        end.text = endReason_;
        out.push_back(end);
    }
    return out;
}

uint64_t LiveView::watch(Waker waker) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchers_[nextWatch_] = std::move(waker);
    return nextWatch_++;
}

void LiveView::unwatch(uint64_t handle) {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchers_.erase(handle);
}

// The wakers run under watchMutex_, so once unwatch returns its waker is neither running nor
// called again. A waker must therefore not call watch or unwatch itself, which would deadlock.
void LiveView::wake() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    for (const auto &[handle, waker] : watchers_) waker();
}

}  // namespace slhost::web
