#include "web/page_view.h"

#include "json.h"
#include "web/answer.h"

namespace slhost::web {

namespace {

bool containsFolded(const std::string &text, const std::string &part) {
    if (part.empty()) return true;
    auto fold = [](unsigned char c) { return static_cast<char>(c < 0x80 ? tolower(c) : c); };
    std::string a;
    std::string b;
    for (unsigned char c : text) a += fold(c);
    for (unsigned char c : part) b += fold(c);
    return a.find(b) != std::string::npos;
}


}  // namespace

namespace {

Json lineOf(const LiveEvent &e) {
    return {{"id", e.id}, {"t", e.timeMs}, {"sev", e.severity}, {"msg", e.message}, {"text", e.text}};
}

std::string linesEvent(const Json &lines, uint64_t lastId) {
    return "id: " + std::to_string(lastId) + "\ndata: " + dumped(lines) + "\n\n";
}

}  // namespace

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

LiveView::LiveView(std::string id, int rule, size_t ringLines, size_t ringBytes)
    : id_(std::move(id)), rule_(rule), ring_(ringLines, ringBytes) {}

void LiveView::push(std::string line, int64_t timeMs) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        ring_.push(std::move(line), timeMs);
    }
    wake();
}

void LiveView::end(const std::string &reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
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
        if (st.paused) paused_ = *st.paused;
        if (st.filter || st.invert) {
            if (st.filter) filter_ = *st.filter;
            if (st.invert) invert_ = *st.invert;
            ++generation_;
        }
        if (st.clear) {
            ring_.clear();
            ++generation_;
        }
        if (st.after) {
            resumeAfter_ = *st.after;
            ++resumes_;
        }
    }
    wake();
}

LiveView::State LiveView::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {filter_, invert_, paused_, ring_.firstId(), ring_.lastId()};
}

std::optional<uint64_t> LiveView::resumePoint(const std::string &text, const std::string &what,
                                              std::string *refusal) const {
    const uint64_t newest = state().last;
    uint64_t id = 0;
    bool number = text.size() <= 20 && text.find_first_not_of("0123456789") == std::string::npos;
    for (size_t i = 0; number && i < text.size(); ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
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

bool LiveView::matches(const LiveLine &line) const {
    return containsFolded(line.text, filter_) != invert_;
}

std::vector<LiveEvent> LiveView::next(Cursor &c, size_t maxLines) const {
    using Kind = LiveEvent::Kind;
    std::vector<LiveEvent> out;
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
        // the ring holds, through the new filter.
        c.generation = generation_;
        c.after = ring_.firstId() - 1;
        LiveEvent reset;
        reset.kind = Kind::kReset;
        reset.text = filter_;
        reset.invert = invert_;
        out.push_back(reset);
    }
    if (c.resumes != resumes_) {
        c.resumes = resumes_;
        c.after = resumeAfter_;
    }
    if (!paused_ && ring_.lastId() > c.after) {
        if (ring_.firstId() > c.after + 1) {
            LiveEvent gap;
            gap.kind = Kind::kGap;
            gap.lost = ring_.firstId() - c.after - 1;
            out.push_back(gap);
        }
        for (const LiveLine &l : ring_.after(c.after, maxLines)) {
            c.after = l.id;
            if (!matches(l)) continue;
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

void LiveView::wake() {
    std::lock_guard<std::mutex> lock(watchMutex_);
    for (const auto &[handle, waker] : watchers_) waker();
}

}  // namespace slhost::web
