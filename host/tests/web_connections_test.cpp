// The page's server against clients that do not play along: slow heads,
// silent connections and bodies, bodies too large, more connections than
// its cap, the owner's page among them.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "change_feed.h"
#include "web/connection_table.h"
#include "web/http_address.h"
#include "web_page.h"

namespace {

using namespace slhost::web;
using namespace slhosttest;

// The token holder's page while the load runs: its requests one after
// another on the connection it keeps, as a browser does. Once it has shown
// the token the cap never drops it; a request that is not answered is one
// the owner was not served.
struct OwnerRun {
    size_t asked = 0;
    size_t served = 0;
    std::string firstFailure;
};

TEST(WebServerLoad, TheOwnerIsServedWhileSlowIdleAndStreamingClientsHoldOn) {
    Page page;
    const std::string a = page.openView();
    const std::string b = page.openView();
    ASSERT_FALSE(a.empty());
    slhosttest::LoadPlan plan;
    plan.port = page.server->port();
    plan.host = page.hostPort;
    plan.cookie = "Cookie: slhost_token=" + page.token;
    plan.streamPaths = {"/api/views/" + a + "/events", "/api/views/" + b + "/events"};
    slhosttest::Load load(plan);
    // The owner's page is open before the load comes.
    slsys::Fd owner = slhosttest::connectTo(page.server->port());
    ASSERT_TRUE(owner);
    std::string first = "GET /api/session HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) first += h + "\r\n";
    ASSERT_EQ(askOn(owner.get(), first + "\r\n"), 200);
    load.start();
    const auto loadStart = std::chrono::steady_clock::now();
    OwnerRun run;
    slhosttest::LoadCounts counts;
    const char *paths[] = {"/api/status", "/api/session", "/page.js"};
    // On until the load has shown each of its sides, however long this
    // machine takes for that: past the head deadline, so that the slow
    // heads are dropped and come back; as many closes as slow heads, every
    // stream beyond the caps refused. The bound is one of liveness.
    const WebOptions defaults;  // the page's, whose head deadline the slow heads meet
    const auto shown = loadStart + defaults.headDeadline + std::chrono::seconds(2);
    const auto end = loadStart + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < end) {
        counts = load.counts();
        if (std::chrono::steady_clock::now() >= shown && run.asked >= 20 && counts.closedByServer >= plan.slow &&
            counts.streamsRefused >= plan.streams - 8) {
            break;
        }
        const char *path = paths[run.asked % 3];
        ++run.asked;
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\n";
        for (const std::string &h : page.owner()) request += h + "\r\n";
        const int status = askOn(owner.get(), request + "\r\n");
        if (status == 200) {
            ++run.served;
        } else if (run.firstFailure.empty()) {
            run.firstFailure = std::string(path) + ": status " + std::to_string(status);
        }
        if (status == 0) break;  // the owner's connection went
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    load.stop();
    counts = load.counts();
    EXPECT_EQ(run.served, run.asked) << run.firstFailure;
    EXPECT_GE(run.asked, 20u);
    EXPECT_GE(counts.connects, plan.slow + plan.idle + plan.streams);
    // The streams beyond the caps were refused, and the server closed the
    // slow heads at their deadline (or for the connection cap).
    EXPECT_EQ(counts.streamsOpen, 8u);
    EXPECT_GE(counts.streamsRefused, plan.streams - 8);
    EXPECT_GE(counts.closedByServer, plan.slow);
}

// On a new connection and on one kept open after a request alike.
TEST(WebServerLoad, AHeadThatDoesNotComeWholeInTimeIsDropped) {
    WebOptions o;
    o.headDeadline = std::chrono::milliseconds(3000);
    Page page(o);
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: " + page.hostPort + "\r\n\r\n";
    for (const bool afterARequest : {false, true}) {
        SCOPED_TRACE(afterARequest ? "the next head on a kept connection" : "the first head");
        // Before what the deadline counts from (the connection's opening,
        // the end of its request): the close is at least the deadline after.
        auto start = std::chrono::steady_clock::now();
        slsys::Fd fd = slhosttest::connectTo(page.server->port());
        ASSERT_TRUE(fd);
        if (afterARequest) {
            // Half the deadline after the connection opened: the next head's
            // time counts from the end of this request.
            std::this_thread::sleep_for(o.headDeadline / 2);
            std::string request = "GET /api/session HTTP/1.1\r\n";
            for (const std::string &h : page.owner()) request += h + "\r\n";
            start = std::chrono::steady_clock::now();
            ASSERT_EQ(askOn(fd.get(), request + "\r\n"), 200);
        }
        bool closed = false;
        for (size_t i = 0; i < head.size() && !closed; ++i) {
            // One byte every 200 ms: each read on its own is quick.
            closed = send(fd.get(), &head[i], 1, MSG_NOSIGNAL) != 1 ||
                     closedWithin(fd.get(), std::chrono::milliseconds(200));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(closed) << "the whole head went in one byte at a time";
        EXPECT_GE(took, o.headDeadline - std::chrono::milliseconds(50)) << took.count() << " ms";
        // Before the whole head (10 s at this pace) could have come.
        EXPECT_LT(took, std::chrono::milliseconds(8000)) << took.count() << " ms";
    }
}

// Without options: a head has 10 s; a request whose body never comes, past
// the head deadline's reach, is closed once it has been silent as long.
TEST(WebServerLoad, ByDefaultAHeadHasTenSecondsAndASilentBodyIsClosedToo) {
    Page page;
    const std::string head = "GET /api/status HTTP/1.1\r\nHost: " + page.hostPort + "\r\nUser-Agent: " +
                             std::string(100, 's') + "\r\n\r\n";
    // Before the connections open: a close is at least the deadline after it.
    const auto start = std::chrono::steady_clock::now();
    slsys::Fd slow = slhosttest::connectTo(page.server->port());
    slsys::Fd silent = slhosttest::connectTo(page.server->port());
    ASSERT_TRUE(slow && silent);
    std::string post = "POST /api/views HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) post += h + "\r\n";
    post += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(send(silent.get(), post.data(), post.size(), MSG_NOSIGNAL), static_cast<ssize_t>(post.size()));
    std::chrono::milliseconds slowTook{};
    const auto since = [&start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    };
    bool slowClosed = false, silentClosed = false;
    size_t sent = 0;
    // A liveness bound well past both.
    while ((!slowClosed || !silentClosed) && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
        // One byte every 200 ms, 30 s for the whole head.
        if (!slowClosed && sent < head.size()) {
            slowClosed = send(slow.get(), &head[sent++], 1, MSG_NOSIGNAL) != 1;
        }
        if (!slowClosed) slowClosed = closedWithin(slow.get(), std::chrono::milliseconds(100));
        if (slowClosed && slowTook.count() == 0) slowTook = since();
        if (!silentClosed) silentClosed = closedWithin(silent.get(), std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(slowClosed) << "the whole head went in, " << sent << " bytes";
    EXPECT_GE(slowTook, std::chrono::milliseconds(9950)) << slowTook.count() << " ms";
    EXPECT_LT(slowTook, std::chrono::seconds(14)) << slowTook.count() << " ms";
    EXPECT_TRUE(silentClosed) << "a request without its body held its connection";
}

TEST(WebServerLoad, TheCapStandsWholeAndBeyondItTheOldestWithoutTheTokenGoes) {
    WebOptions o;
    o.maxConnections = 8;
    Page page(o);
    std::vector<slsys::Fd> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(slhosttest::connectTo(page.server->port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The eighth is the owner's, kept open: its answer means the server has
    // taken all eight, and at the cap none of them goes.
    std::string request = "GET /api/session HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) request += h + "\r\n";
    EXPECT_EQ(askOn(idle.back().get(), request + "\r\n"), 200);
    std::vector<pollfd> all;
    for (const slsys::Fd &fd : idle) all.push_back({fd.get(), POLLIN, 0});
    EXPECT_EQ(poll(all.data(), all.size(), 500), 0) << "a connection went with the server at its cap";
    // The owner's next connection, one over the cap: served, and the oldest
    // idle one went, once past the time a new connection keeps its room.
    std::this_thread::sleep_for(ConnectionTable::kNewConnectionGrace);
    const auto a = httpRequest(page.server->port(), "GET", "/api/session", page.owner());
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(closedWithin(idle.front().get(), std::chrono::seconds(1)));
    pollfd p{idle[6].get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the newest idle connection stays";
}

// Token holders cannot take the room of a connection that has made no
// request yet: a new one is answered while 1,100 hold on idle (more than
// the server's own bound on connections), or while 500
// loop on the counters (a run of a process each, were they not shared).
// The bound is one of liveness; how soon is the benchmark's.
TEST(WebServerLoad, ANewConnectionIsAnsweredWhileTokenHoldersLoopOrHoldOn) {
    const struct {
        const char *name;
        size_t looping;
        size_t idle;
    } cases[] = {{"1,100 idle", 0, 1100}, {"500 looping on the counters", 500, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        Holders holders(page.server->port(), page.owner(), "/api/counters", c.looping, c.idle);
        holders.start();
        // All holding on (or, where the server has no more room for them,
        // no more coming for a second), or the loops going round.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        size_t connects = 0;
        auto still = std::chrono::steady_clock::now();
        const auto arrived = [&] {
            if (c.looping > 0) return holders.answers() >= 2000;
            if (holders.connects() != connects) {
                connects = holders.connects();
                still = std::chrono::steady_clock::now();
            }
            return holders.settled() || std::chrono::steady_clock::now() - still > std::chrono::seconds(1);
        };
        while (std::chrono::steady_clock::now() < until && !arrived()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(arrived()) << holders.answers() << " answers";
        // Well before the holders' connections would close for their silence.
        for (int i = 0; i < 5; ++i) {
            const auto a = httpRequest(page.server->port(), "GET", "/api/rules", page.owner(), "", std::chrono::seconds(3));
            EXPECT_EQ(a.status, 200) << "request " << i;
        }
        holders.stop();
    }
}

// A body of up to 1 MiB is taken, one byte more is refused, whichever
// chunk of it crosses the limit.
TEST(WebServerBody, UpTo1MiBIsTakenAndOneByteMoreIsRefused) {
    Page page;
    const struct {
        size_t size;
        int status;
    } cases[] = {{1u << 20, 200}, {(1u << 20) + 1, 413}, {(1u << 20) + 70000, 413}};
    for (const auto &c : cases) {
        std::string body = "rule=1&pad=";
        body += std::string(c.size - body.size(), 'x');
        const auto a = httpRequest(page.server->port(), "POST", "/api/views", page.owner(), body);
        EXPECT_EQ(a.status, c.status) << c.size << ": " << a.body;
        if (a.status == 200) {
            const size_t at = a.body.find("\"id\":\"");
            ASSERT_NE(at, std::string::npos) << a.body;
            const std::string id = a.body.substr(at + 6, a.body.find('"', at + 6) - at - 6);
            httpRequest(page.server->port(), "DELETE", "/api/views/" + id, page.owner());
        }
    }
}

}  // namespace
