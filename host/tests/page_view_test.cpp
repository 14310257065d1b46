// A live view of the page as its streams read it: through a cursor each,
// with the filter's reset, the gap of lines the ring lost, the resume after a
// pause and the end; and the hub that ends views whose feed or page went.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "posix.h"
#include "web/live_hub.h"
#include "web/line_ring.h"
#include "web/page_view.h"

namespace {

using namespace slhost::web;
using Kind = LiveEvent::Kind;

// The events as "kind:detail" words, for comparing whole sequences.
std::vector<std::string> words(const std::vector<LiveEvent> &events) {
    std::vector<std::string> out;
    for (const LiveEvent &e : events) {
        switch (e.kind) {
            case Kind::kHello: out.push_back("hello:" + std::to_string(e.id)); break;
            case Kind::kLine: out.push_back(std::to_string(e.id) + ":" + e.text); break;
            case Kind::kReset: out.push_back("reset:" + e.text + (e.invert ? "!" : "")); break;
            case Kind::kGap: out.push_back("gap:" + std::to_string(e.lost)); break;
            case Kind::kEnd: out.push_back("end:" + e.text); break;
        }
    }
    return out;
}

using Words = std::vector<std::string>;

TEST(PageView, AStreamGetsEachLineOnceInOrderWithItsSeverityReadOnArrival) {
    LiveView v("1-ab", 3, 1 << 20);
    LiveView::Cursor c = v.cursor(0);
    EXPECT_EQ(words(v.next(c)), (Words{"hello:0"}));
    v.push("Dec 25 05:00:00 app:err - disk full\n", 1000);
    v.push("no severity here", 1001);
    const std::vector<LiveEvent> got = v.next(c);
    EXPECT_EQ(words(got), (Words{"1:Dec 25 05:00:00 app:err - disk full", "2:no severity here"}));
    EXPECT_EQ(got[0].severity, "err");
    EXPECT_EQ(got[0].message, "app: disk full");
    EXPECT_EQ(got[0].timeMs, 1000);
    EXPECT_EQ(got[1].severity, "");
    EXPECT_EQ(got[1].message, "no severity here");
    EXPECT_TRUE(v.next(c).empty()) << "nothing new";
    // A second stream has its own cursor.
    LiveView::Cursor other = v.cursor(1);
    EXPECT_EQ(words(v.next(other)), (Words{"hello:2", "2:no severity here"}));
}

// A line's head, as the module's web destination writes it, is read in one
// place: its level, and the message the page shows beside its own columns.
TEST(PageView, ALinesHeadGivesItsLevelAndTheMessageWithoutIt) {
    struct Case {
        const char *line;
        const char *level;
        int severity;  // as the daemon words its levels
        const char *message;
    };
    const Case cases[] = {
        {"Dec 25 05:00:00 app:err - disk full", "err", 3, "app: disk full"},
        {"Jan  4 20:57:01 :info - no program", "info", 6, "no program"},
        {"Jan  4 20:57:01 a:b:warn - x - y", "warn", -1, "a:b: x - y"},
        {"Jan  4 20:57:01 a:warning - x", "warning", 4, "a: x"},
        {"Jan  4 20:57:01 a:emerg - x", "emerg", 0, "a: x"},
        {"Jan  4 20:57:01 a:debug - x", "debug", 7, "a: x"},
        {"Jan  4 20:57:01 x - y app:notice - z", "notice", 5, "x - y app: z"},
        {"Jan  4 20:57:01 app:err - ", "err", 3, "app: "},
        {"no severity here", "", -1, "no severity here"},
        {"Dec 25 05:00:00 app:ERR - shouting", "", -1, "Dec 25 05:00:00 app:ERR - shouting"},
        {"Dec 25 05:00:00 app: - no level", "", -1, "Dec 25 05:00:00 app: - no level"},
        {"Dec 25 5:00:00 app:err - bad date", "", -1, "Dec 25 5:00:00 app:err - bad date"},
        {"app:err - no date", "", -1, "app:err - no date"},
        {"", "", -1, ""},
    };
    for (const Case &c : cases) {
        const LineHead head = readHead(c.line);
        EXPECT_EQ(head.level, c.level) << c.line;
        EXPECT_EQ(head.severity, c.severity) << c.line;
        EXPECT_EQ(messageOf(c.line, head), c.message) << c.line;
    }
}

TEST(PageView, AFilterOrAClearResetsEveryStreamToWhatTheRingHolds) {
    LiveView v("1-ab", 1, 1 << 20);
    for (const char *l : {"alpha one", "beta two", "Alpha three"}) v.push(l, 0);
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    LiveView::Steering st;
    st.filter = "ALPHA";
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"reset:ALPHA", "1:alpha one", "3:Alpha three"}));
    st = {};
    st.invert = true;
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"reset:ALPHA!", "2:beta two"}));
    st = {};
    st.clear = true;
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"reset:ALPHA!"}));
    v.push("gamma four", 0);
    EXPECT_EQ(words(v.next(c)), (Words{"4:gamma four"}));
}

TEST(PageView, LinesTheRingLostBeforeAStreamHadThemAreOneGap) {
    LiveView v("1-ab", 1, 3 * LineRing::costOf("line 1"));
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    LiveView::Steering st;
    st.paused = true;
    v.steer(st);
    for (int i = 1; i <= 7; ++i) v.push("line " + std::to_string(i), 0);
    EXPECT_TRUE(v.next(c).empty()) << "paused";
    st = {};
    st.paused = false;
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"gap:4", "5:line 5", "6:line 6", "7:line 7"}));
    // A reconnect after an id the ring no longer holds.
    LiveView::Cursor late = v.cursor(2);
    EXPECT_EQ(words(v.next(late)), (Words{"hello:7", "gap:2", "5:line 5", "6:line 6", "7:line 7"}));
}

TEST(PageView, APausedViewKeepsWhatComesUpToItsBoundAndCountsWhatWent) {
    const size_t line = LineRing::costOf("line 1");
    LiveView v("1-ab", 1, 5 * line);
    LiveView::Cursor c = v.cursor(0);
    v.push("line 1", 0);
    v.push("line 2", 0);
    EXPECT_EQ(words(v.next(c)), (Words{"hello:2", "1:line 1", "2:line 2"}));
    LiveView::Steering st;
    st.paused = true;
    v.steer(st);
    struct Fill {
        uint64_t kept;
        size_t bytes;
        uint64_t lost;
    };
    const auto fill = [&v] {
        const LiveView::State s = v.state();
        return Fill{s.kept, s.keptBytes, s.lost};
    };
    // Lines the page had go first, unannounced; then the oldest kept, counted.
    const Fill want[] = {{1, line, 0}, {2, 2 * line, 0}, {3, 3 * line, 0}, {4, 4 * line, 0},
                         {5, 5 * line, 0}, {5, 5 * line, 1}, {5, 5 * line, 2}};
    for (int i = 0; i < 7; ++i) {
        v.push("line " + std::to_string(3 + i), 0);
        const Fill f = fill();
        EXPECT_EQ(f.kept, want[i].kept) << i;
        EXPECT_EQ(f.bytes, want[i].bytes) << i;
        EXPECT_EQ(f.lost, want[i].lost) << i;
    }
    EXPECT_EQ(v.state().keepBytes, 5 * line);
    EXPECT_TRUE(v.next(c).empty()) << "paused";
    // Resumed after the page's last line: shown and announced lost are all 9.
    st = {};
    st.paused = false;
    st.after = 2;
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"gap:2", "5:line 5", "6:line 6", "7:line 7", "8:line 8", "9:line 9"}));
    EXPECT_EQ(v.state().kept, 0u) << "told only while paused";
    // A pause again counts from where it starts; a clear takes what was kept.
    st = {};
    st.paused = true;
    v.steer(st);
    v.push("line 10", 0);
    EXPECT_EQ(v.state().kept, 1u);
    EXPECT_EQ(v.state().lost, 0u);
    st = {};
    st.clear = true;
    v.steer(st);
    EXPECT_EQ(v.state().kept, 0u);
    EXPECT_EQ(v.state().keptBytes, 0u);
}

// The floor and the filter are the service's: a line they leave out is never sent.
TEST(PageView, TheLevelFloorAndTheFilterLeaveLinesOutOfTheStream) {
    const char *lines[] = {
        "Dec 25 05:00:00 a:emerg - one",   "Dec 25 05:00:00 a:crit - two",  "Dec 25 05:00:00 a:err - three",
        "Dec 25 05:00:00 a:warning - four", "Dec 25 05:00:00 a:debug - five", "no head six",
    };
    struct Case {
        int floor;
        const char *filter;
        bool invert;
        std::vector<int> shown;  // ids
    };
    const Case cases[] = {
        {-1, "", false, {1, 2, 3, 4, 5, 6}},
        {7, "", false, {1, 2, 3, 4, 5}},  // a floor shows only lines whose level it knows
        {3, "", false, {1, 2, 3}},
        {4, "", false, {1, 2, 3, 4}},
        {0, "", false, {1}},
        {3, "T", false, {2, 3}},
        {3, "t", true, {1}},
        {-1, "F", true, {1, 2, 3, 6}},
        {-1, "SIX", false, {6}},
    };
    for (const Case &k : cases) {
        LiveView v("1-ab", 1, 1 << 20);
        LiveView::Steering st;
        st.floor = k.floor;
        st.filter = k.filter;
        st.invert = k.invert;
        v.steer(st);
        LiveView::Cursor c = v.cursor(0);
        for (const char *l : lines) v.push(l, 0);
        std::vector<int> shown;
        for (const LiveEvent &e : v.next(c)) {
            if (e.kind == Kind::kLine) shown.push_back(static_cast<int>(e.id));
        }
        EXPECT_EQ(shown, k.shown) << k.floor << " " << k.filter << (k.invert ? " not" : "");
        EXPECT_EQ(v.state().floor, k.floor);
    }
}

TEST(PageView, AFloodOfLinesLeftOutSendsNothingAndHoldsBackNoLineThatPasses) {
    LiveView v("1-ab", 1, 1 << 20);
    LiveView::Steering st;
    st.filter = "keep";
    v.steer(st);
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    for (int i = 0; i < 2000; ++i) v.push("noise " + std::to_string(i), 0);
    EXPECT_TRUE(v.next(c, 10).empty());
    for (int i = 0; i < 2000; ++i) v.push("noise " + std::to_string(i), 0);
    v.push("keep me", 0);
    EXPECT_EQ(words(v.next(c, 10)), (Words{"4001:keep me"})) << "in one read, however many went before it";
}

TEST(PageView, ANewFilterSendsAtMostTheRowsThePageKeepsTheNewestThatPass) {
    LiveView v("1-ab", 1, 1 << 20);
    for (const char *l : {"a 1", "b 2", "a 3", "a 4", "b 5", "a 6"}) v.push(l, 0);
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    const auto filter = [&v](const char *text, std::optional<size_t> keep) {
        LiveView::Steering st;
        st.filter = text;
        st.keep = keep;
        v.steer(st);
    };
    filter("a", 2);
    EXPECT_EQ(words(v.next(c)), (Words{"reset:a", "4:a 4", "6:a 6"}));
    filter("b", std::nullopt);
    EXPECT_EQ(words(v.next(c)), (Words{"reset:b", "2:b 2", "5:b 5"})) << "the keep stays as given";
    filter("", 10);
    EXPECT_EQ(words(v.next(c)).size(), 7u) << "the reset and every line";
}

TEST(PageView, AResumeCarriesOnAfterThePagesLastIdAndALimitSplitsTheLines) {
    LiveView v("1-ab", 1, 1 << 20);
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    for (int i = 1; i <= 5; ++i) v.push("l" + std::to_string(i), 0);
    EXPECT_EQ(words(v.next(c, 2)), (Words{"1:l1", "2:l2"}));
    EXPECT_EQ(words(v.next(c, 2)), (Words{"3:l3", "4:l4"}));
    // The page had shown up to 1 only (its rows went while it was away).
    LiveView::Steering st;
    st.after = 1;
    v.steer(st);
    EXPECT_EQ(words(v.next(c)), (Words{"2:l2", "3:l3", "4:l4", "5:l5"}));
    // A stream that starts after the resume keeps its own Last-Event-ID.
    LiveView::Cursor fresh = v.cursor(4);
    EXPECT_EQ(words(v.next(fresh)), (Words{"hello:5", "5:l5"}));
}

TEST(PageView, AResumePointIsALineIdFromZeroToTheNewest) {
    LiveView v("1-ab", 1, 2 * LineRing::costOf("l1"));
    for (int i = 1; i <= 5; ++i) v.push("l" + std::to_string(i), 0);  // the ring holds 4 and 5
    const struct {
        const char *text;
        std::optional<uint64_t> id;
    } cases[] = {
        {"", 0}, {"0", 0}, {"1", 1}, {"5", 5}, {"005", 5},
        {"6", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt}, {" 1", std::nullopt},
        {"1x", std::nullopt}, {"0x5", std::nullopt}, {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"000000000000000000005", std::nullopt},
    };
    for (const auto &c : cases) {
        std::string refusal;
        EXPECT_EQ(v.resumePoint(c.text, "Last-Event-ID", &refusal), c.id) << c.text;
        EXPECT_EQ(refusal, c.id ? "" : "Last-Event-ID takes a line id from 0 to 5 (the newest line of this view)")
            << c.text;
    }
}

TEST(PageView, TheEndComesAfterTheLinesNotYetSentAndOnlyOnce) {
    LiveView v("1-ab", 1, 1 << 20);
    LiveView::Cursor c = v.cursor(0);
    v.next(c);
    v.push("last words", 0);
    v.push("very last", 0);
    v.end("the service ended the view");
    v.push("after the end", 0);
    EXPECT_TRUE(v.ended());
    EXPECT_EQ(words(v.next(c, 1)), (Words{"1:last words"}));
    EXPECT_FALSE(c.finished);
    EXPECT_EQ(words(v.next(c, 1)), (Words{"2:very last", "end:the service ended the view"}));
    EXPECT_TRUE(c.finished);
    EXPECT_TRUE(v.next(c).empty());
    // A paused stream gets the end at once.
    LiveView p("2-cd", 1, 1 << 20);
    LiveView::Cursor pc = p.cursor(0);
    LiveView::Steering st;
    st.paused = true;
    p.steer(st);
    p.push("held", 0);
    p.end("closed");
    EXPECT_EQ(words(p.next(pc)), (Words{"hello:1", "end:closed"}));
}

TEST(PageView, TheEventsAsServerSentEventsCarryJsonWithInvalidBytesReplaced) {
    LiveEvent line;
    line.id = 7;
    line.timeMs = 12;
    line.severity = "warning";
    line.text = "Dec 25 05:00:00 a:warning - \"quoted\"\nline \xff";
    line.message = "a: \"quoted\"\nline \xff";
    EXPECT_EQ(sseEvent(line),
              "id: 7\ndata: [{\"id\":7,\"t\":12,\"sev\":\"warning\",\"msg\":\"a: \\\"quoted\\\"\\nline \xef\xbf\xbd\","
              "\"text\":\"Dec 25 05:00:00 a:warning - \\\"quoted\\\"\\nline \xef\xbf\xbd\"}]\n\n");
    LiveEvent gap;
    gap.kind = Kind::kGap;
    gap.lost = 3;
    EXPECT_EQ(sseEvent(gap), "event: gap\ndata: {\"lost\":3}\n\n");
    LiveEvent hello;
    hello.kind = Kind::kHello;
    hello.rule = 2;
    hello.id = 9;
    EXPECT_EQ(sseEvent(hello), "retry: 1000\nevent: hello\ndata: {\"rule\":2,\"last\":9}\n\n");
    LiveEvent end;
    end.kind = Kind::kEnd;
    end.text = "closed";
    EXPECT_EQ(sseEvent(end), "event: end\ndata: {\"reason\":\"closed\"}\n\n");
}

TEST(PageView, LinesThatComeTogetherGoAsOneEventWithTheLastId) {
    const auto lineEvent = [](uint64_t id, const char *text) {
        LiveEvent e;
        e.id = id;
        e.timeMs = 5;
        e.text = text;
        e.message = text;
        return e;
    };
    LiveEvent gap;
    gap.kind = Kind::kGap;
    gap.lost = 2;
    LiveEvent end;
    end.kind = Kind::kEnd;
    end.text = "closed";
    struct Case {
        std::vector<LiveEvent> events;
        std::string wire;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{lineEvent(1, "a"), lineEvent(2, "b"), lineEvent(4, "c")},
         "id: 4\ndata: [{\"id\":1,\"t\":5,\"sev\":\"\",\"msg\":\"a\",\"text\":\"a\"},"
         "{\"id\":2,\"t\":5,\"sev\":\"\",\"msg\":\"b\",\"text\":\"b\"},"
         "{\"id\":4,\"t\":5,\"sev\":\"\",\"msg\":\"c\",\"text\":\"c\"}]\n\n"},
        // Another event between lines keeps its place: the lines either side go apart.
        {{lineEvent(1, "a"), gap, lineEvent(4, "d"), end},
         "id: 1\ndata: [{\"id\":1,\"t\":5,\"sev\":\"\",\"msg\":\"a\",\"text\":\"a\"}]\n\nevent: gap\ndata: {\"lost\":2}\n\n"
         "id: 4\ndata: [{\"id\":4,\"t\":5,\"sev\":\"\",\"msg\":\"d\",\"text\":\"d\"}]\n\nevent: end\ndata: {\"reason\":\"closed\"}\n\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(sseEvents(c.events), c.wire);
}

TEST(PageView, AWatcherIsWokenByEachChangeUntilItLeaves) {
    LiveView v("1-ab", 1, 1 << 20);
    int woken = 0;
    const uint64_t h = v.watch([&] { ++woken; });
    v.push("x", 0);
    LiveView::Steering st;
    st.paused = true;
    v.steer(st);
    v.end("closed");
    EXPECT_EQ(woken, 3);
    v.unwatch(h);
    v.push("y", 0);
    EXPECT_EQ(woken, 3);
}

// A feed the test writes to; its end is seen by the hub.
class PairFeed : public LiveFeed {
public:
    PairFeed(slsys::Fd fd, std::atomic<int> &ended) : fd_(std::move(fd)), ended_(ended) {}
    ~PairFeed() override { ++ended_; }
    int fd() const override { return fd_.get(); }
    bool read(std::vector<std::string> &lines) override {
        char buf[512];
        const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) return false;
        if (n > 0) lines.emplace_back(buf, static_cast<size_t>(n));
        return true;
    }

private:
    slsys::Fd fd_;
    std::atomic<int> &ended_;
};

// Feeds over socket pairs: the test writes a view's lines at writers' ends.
// A feed ends on the hub's own thread, once its view is let go: a check
// waits for it (bounded) rather than asking at once.
bool feedsEnded(const std::atomic<int> &ended, int count) {
    for (int i = 0; i < 1000 && ended < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ended == count;
}

FeedOpener pairFeeds(std::vector<slsys::Fd> &writers, std::atomic<int> &ended) {
    return [&writers, &ended](int) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv);
        writers.emplace_back(sv[1]);
        return FeedOpened{std::make_unique<PairFeed>(slsys::Fd(sv[0]), ended), 0, "opened"};
    };
}

TEST(PageViewHub, FeedsEndWithTheirViewAndViewsWithTheirFeedOrPage) {
    std::atomic<int> ended{0};
    std::vector<slsys::Fd> writers;
    LiveLimits limits;
    limits.maxViews = 2;
    limits.orphanGrace = std::chrono::milliseconds(2000);
    limits.keepBytes = kMaxKeepBytes;
    LiveHub hub(pairFeeds(writers, ended), limits);
    EXPECT_EQ(hub.limits().keepBytes, kMaxKeepBytes / 2) << "all views' rings within their bound";
    LiveHub::Opened a = hub.open(1);
    LiveHub::Opened b = hub.open(2);
    ASSERT_TRUE(a.view && b.view);
    const LiveHub::Opened third = hub.open(3);
    EXPECT_FALSE(third.view);
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.message.find("already 2 live views open"), std::string::npos);
    EXPECT_EQ(hub.attach(a.view->id()), "");
    EXPECT_EQ(hub.attach(b.view->id()), "");
    // A line through the feed reaches the view: the stream's cursor is
    // taken first, as a stream opens before the lines it is to see.
    LiveView::Cursor c = a.view->cursor(0);
    // Its first read, before any line, is its hello at the newest id.
    std::vector<std::string> got = words(a.view->next(c));
    ASSERT_EQ(got, (Words{"hello:0"}));
    ASSERT_EQ(send(writers[0].get(), "hello", 5, MSG_NOSIGNAL), 5);
    for (int i = 0; i < 1000 && got.size() < 2; ++i) {
        for (const std::string &w : words(a.view->next(c))) got.push_back(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got, (Words{"hello:0", "1:hello"}));
    // The feed's other end goes: the view ends, and the hub lets it go.
    writers[0].reset();
    for (int i = 0; i < 1000 && hub.find(a.view->id()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hub.find(a.view->id()));
    EXPECT_TRUE(a.view->ended());
    EXPECT_TRUE(feedsEnded(ended, 1)) << ended;
    // The page's stream goes: after the grace time the view ends, its feed with it.
    // Whether the view is still there is only asked while the grace time
    // surely runs, so that a slow machine cannot fail the check.
    const auto detached = std::chrono::steady_clock::now();
    hub.detach(b.view->id());
    // Long enough for the hub's sweep (every 250 ms) to have run twice.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const bool stillThere = hub.find(b.view->id()) != nullptr;
    if (std::chrono::steady_clock::now() - detached < limits.orphanGrace) {
        EXPECT_TRUE(stillThere) << "within the grace time";
    }
    for (int i = 0; i < 1000 && hub.find(b.view->id()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(hub.find(b.view->id()));
    EXPECT_TRUE(feedsEnded(ended, 2)) << ended;
    // A place again.
    EXPECT_TRUE(hub.open(4).view);
    hub.stop();
    EXPECT_EQ(ended, 3);
}

TEST(PageViewHub, AtTheCapAViewWhosePageWentMakesRoomOneNeverStreamedDoesNot) {
    std::atomic<int> ended{0};
    std::vector<slsys::Fd> writers;
    LiveLimits limits;
    limits.maxViews = 2;
    limits.orphanGrace = std::chrono::seconds(60);
    LiveHub hub(pairFeeds(writers, ended), limits);
    LiveHub::Opened a = hub.open(1);
    LiveHub::Opened b = hub.open(2);
    ASSERT_TRUE(a.view && b.view);
    // Neither has had a stream (a page between its POST and its stream): no room.
    EXPECT_FALSE(hub.open(3).view);
    // Both streamed; a streams on, b's page went: b makes room.
    EXPECT_EQ(hub.attach(a.view->id()), "");
    EXPECT_EQ(hub.attach(b.view->id()), "");
    EXPECT_FALSE(hub.open(3).view);
    hub.detach(b.view->id());
    LiveHub::Opened c = hub.open(3);
    ASSERT_TRUE(c.view);
    EXPECT_FALSE(hub.find(b.view->id()));
    EXPECT_TRUE(b.view->ended());
    EXPECT_TRUE(hub.find(a.view->id()));
    EXPECT_TRUE(feedsEnded(ended, 1)) << ended;
    hub.stop();
}

}  // namespace
