// The page's server against clients that do not play along: slow heads,
// silent connections, more event streams than it keeps, a port already
// taken, an address for every interface. The service behind it is a stub;
// live views come from feeds the test writes to.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "web/access.h"
#include "web/http_address.h"
#include "web/live_hub.h"
#include "change_feed.h"
#include "web/web_server.h"
#include "web_load.h"

namespace {

using namespace slhost::web;
using slhosttest::httpRequest;

// A view's feed: one end of a datagram socket pair whose other end the test keeps.
class PairFeed : public LiveFeed {
public:
    explicit PairFeed(slsys::Fd fd) : fd_(std::move(fd)) {}
    int fd() const override { return fd_.get(); }
    bool read(std::vector<std::string> &lines) override {
        char buf[4096];
        const ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return n < 0 && errno == EAGAIN;
        lines.emplace_back(buf, static_cast<size_t>(n));
        return true;
    }

private:
    slsys::Fd fd_;
};

struct Page {
    explicit Page(const WebOptions &options = WebOptions(), const std::string &host = "127.0.0.1") {
        WebOptions o = options;
        o.address = {host, 0};
        o.ask = [this](const slhost::Message &m) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                asked.push_back(m);
            }
            slhost::Reply r;
            // status and list with --json answer with their JSON as a value (reply.h).
            if (m.size() == 2 && m[0] == "status") r.json = {{"service", {{"pid", 1}}}};
            if (m.size() == 2 && m[0] == "list") r.json = slhost::Json::array({{{"instance", 1}, {"Name", "messages"}}});
            return r;
        };
        o.askTogether = [this](const std::vector<slhost::Message> &ms) {
            std::lock_guard<std::mutex> lock(mutex);
            holds.push_back(ms);
            // The file before and after the change, as the service would show it.
            std::vector<slhost::Reply> replies;
            for (const slhost::Message &m : ms) {
                slhost::Reply r;
                if (m[0] == "show") r.out = "file " + std::to_string(++shows) + "\n";
                if (m[0] == "add") {
                    r.json = {{"command", "add"},
                              {"exit", 1},
                              {"errors", {{{"param", "Name"}, {"message", "File name required !!"}, {"code", -224}}}}};
                }
                if (m[0] == "add") r.exitCode = 1;
                replies.push_back(r);
            }
            return replies;
        };
        o.openFeed = [this](int) {
            int sv[2];
            socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv);
            std::lock_guard<std::mutex> lock(mutex);
            feeds.emplace_back(sv[1]);
            return FeedOpened{std::make_unique<PairFeed>(slsys::Fd(sv[0])), 0, "live view"};
        };
        server = std::make_unique<WebServer>(std::move(o));
        std::string error;
        EXPECT_TRUE(server->bind(&error)) << error;
        server->serve();
        const std::string url = server->url();
        token = url.substr(url.find("token=") + 6);
        hostPort = url.substr(7, url.find('/', 7) - 7);
    }
    std::vector<std::string> owner() const {
        return {"Host: 127.0.0.1:" + std::to_string(server->port()), "Cookie: slhost_token=" + token,
                std::string(kTokenHeader) + ": " + token};
    }
    std::string openView() const {
        const auto a = httpRequest(server->port(), "POST", "/api/views", owner(), "rule=1");
        EXPECT_EQ(a.status, 200) << a.body;
        const size_t at = a.body.find("\"id\":\"");
        return at == std::string::npos ? "" : a.body.substr(at + 6, a.body.find('"', at + 6) - at - 6);
    }

    std::unique_ptr<WebServer> server;
    std::string token;
    std::string hostPort;
    std::mutex mutex;
    std::vector<slsys::Fd> feeds;
    std::vector<slhost::Message> asked;               // one request each
    std::vector<std::vector<slhost::Message>> holds;  // several in one hold of the gate
    int shows = 0;
};

// An event stream as a page opens it: the fd kept when the answer is 200,
// else the refusal's head and body.
struct EventStream {
    slsys::Fd fd;
    std::string got;
};

// Reads more of the stream until it holds needle or the limit passes (a
// liveness bound, not a timing); true if it came.
bool readUntil(EventStream &s, const std::string &needle, int limitMs = 5000) {
    char buf[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (s.got.find(needle) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{s.fd.get(), POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        const ssize_t n = read(s.fd.get(), buf, sizeof buf);
        if (n <= 0) return false;
        s.got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

EventStream openEvents(const Page &page, const std::string &path) {
    EventStream s;
    s.fd = slhosttest::connectTo(page.server->port());
    std::string req = "GET " + path + " HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) req += h + "\r\n";
    req += "\r\n";
    send(s.fd.get(), req.data(), req.size(), MSG_NOSIGNAL);
    readUntil(s, "\r\n\r\n", 3000);
    if (s.got.rfind("HTTP/1.1 200", 0) == 0) return s;
    // The refusal's body follows its head.
    readUntil(s, std::string(1, '\0'), 200);  // to its end: no NUL comes
    s.fd = slsys::Fd();
    return s;
}

// One request on a connection that stays open after it: the answer's
// status once its head and body (by Content-Length) came, else 0.
int askOn(int fd, const std::string &request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return 0;
    std::string got;
    char buf[4096];
    for (;;) {
        const size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) {
            const size_t at = got.find("Content-Length: ");
            const size_t length = at == std::string::npos ? 0 : std::stoul(got.substr(at + 16));
            if (got.size() >= end + 4 + length) return got.rfind("HTTP/1.1 ", 0) == 0 ? atoi(got.c_str() + 9) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) return 0;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return 0;
        got.append(buf, static_cast<size_t>(n));
    }
}

// Whether the server closed fd within the limit (anything it sends first is read and dropped).
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        if (read(fd, buf, sizeof buf) <= 0) return true;
    }
}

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
        slsys::Fd fd = slhosttest::connectTo(page.server->port());
        ASSERT_TRUE(fd);
        if (afterARequest) {
            // Half the deadline after the connection opened: the next head's
            // time counts from the end of this request.
            std::this_thread::sleep_for(o.headDeadline / 2);
            std::string request = "GET /api/session HTTP/1.1\r\n";
            for (const std::string &h : page.owner()) request += h + "\r\n";
            ASSERT_EQ(askOn(fd.get(), request + "\r\n"), 200);
        }
        const auto start = std::chrono::steady_clock::now();
        bool closed = false;
        for (size_t i = 0; i < head.size() && !closed; ++i) {
            // One byte every 200 ms: each read on its own is quick.
            closed = send(fd.get(), &head[i], 1, MSG_NOSIGNAL) != 1 ||
                     closedWithin(fd.get(), std::chrono::milliseconds(200));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_TRUE(closed) << "the whole head went in one byte at a time";
        EXPECT_GE(took, o.headDeadline - std::chrono::milliseconds(100)) << took.count() << " ms";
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
    slsys::Fd slow = slhosttest::connectTo(page.server->port());
    slsys::Fd silent = slhosttest::connectTo(page.server->port());
    ASSERT_TRUE(slow && silent);
    std::string post = "POST /api/views HTTP/1.1\r\n";
    for (const std::string &h : page.owner()) post += h + "\r\n";
    post += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(send(silent.get(), post.data(), post.size(), MSG_NOSIGNAL), static_cast<ssize_t>(post.size()));
    const auto start = std::chrono::steady_clock::now();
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
    EXPECT_GE(slowTook, std::chrono::milliseconds(9800)) << slowTook.count() << " ms";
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
    // The owner's next connection, one over the cap: served, and the oldest idle one went.
    const auto a = httpRequest(page.server->port(), "GET", "/api/session", page.owner());
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(closedWithin(idle.front().get(), std::chrono::seconds(1)));
    pollfd p{idle[6].get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 300), 0) << "the newest idle connection stays";
}

TEST(WebServerStreams, CappedPerViewAndPerServiceWithAClearRefusal) {
    WebOptions o;
    o.live.orphanGrace = std::chrono::seconds(60);
    Page page(o);
    const std::vector<std::string> views = {page.openView(), page.openView(), page.openView()};
    std::vector<slsys::Fd> held;
    const auto stream = [&](const std::string &id) {
        EventStream s = openEvents(page, "/api/views/" + id + "/events");
        if (s.fd) held.push_back(std::move(s.fd));
        return s.got;
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stream(views[0]).rfind("HTTP/1.1 200", 0), 0u) << i;
    const std::string fifth = stream(views[0]);
    EXPECT_EQ(fifth.rfind("HTTP/1.1 503", 0), 0u) << fifth;
    EXPECT_NE(fifth.find("already 4 event streams on live view " + views[0]), std::string::npos) << fifth;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stream(views[1]).rfind("HTTP/1.1 200", 0), 0u) << i;
    const std::string ninth = stream(views[2]);
    EXPECT_EQ(ninth.rfind("HTTP/1.1 503", 0), 0u) << ninth;
    EXPECT_NE(ninth.find("already 8 event streams open"), std::string::npos) << ninth;
    // A stream that ends gives its place back.
    held.pop_back();
    bool placed = false;
    for (int i = 0; i < 20 && !placed; ++i) placed = stream(views[2]).rfind("HTTP/1.1 200", 0) == 0;
    EXPECT_TRUE(placed);
}

// A view that ends takes its streams with it, and their places in the
// service's count come back, though the view is gone by the time they end.
TEST(WebServerStreams, TheStreamsOfAViewThatEndedGiveTheirPlacesBack) {
    WebOptions o;
    o.live.orphanGrace = std::chrono::seconds(60);
    Page page(o);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> views = {page.openView(), page.openView()};
        std::vector<EventStream> held;
        for (const std::string &id : views) {
            for (int i = 0; i < 4; ++i) {
                held.push_back(openEvents(page, "/api/views/" + id + "/events"));
                ASSERT_TRUE(held.back().fd) << held.back().got;
            }
        }
        for (const std::string &id : views) {
            EXPECT_EQ(httpRequest(page.server->port(), "DELETE", "/api/views/" + id, page.owner()).status, 200);
        }
        // Each stream's last chunk: its request has ended.
        for (EventStream &s : held) EXPECT_TRUE(readUntil(s, "\r\n0\r\n\r\n", 10000)) << s.got;
        // All eight places again.
        const std::vector<std::string> next = {page.openView(), page.openView()};
        for (const std::string &id : next) {
            for (int i = 0; i < 4; ++i) {
                const EventStream s = openEvents(page, "/api/views/" + id + "/events");
                EXPECT_EQ(s.got.rfind("HTTP/1.1 200", 0), 0u) << s.got;
            }
            EXPECT_EQ(httpRequest(page.server->port(), "DELETE", "/api/views/" + id, page.owner()).status, 200);
        }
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

// Every change the service counts reaches each page's stream, at once and
// once; the streams have a cap of their own, apart from the live views'.
TEST(WebServerChanges, EachChangeReachesEveryPageAndTheStreamsAreCappedApartFromTheLiveViews) {
    slhost::ChangeFeed feed;
    WebOptions o;
    o.changes = &feed;
    o.maxChangeStreams = 2;
    o.live.orphanGrace = std::chrono::seconds(60);
    Page page(o);
    feed.bump();
    EventStream first = openEvents(page, "/api/events");
    ASSERT_EQ(first.got.rfind("HTTP/1.1 200", 0), 0u) << first.got;
    EXPECT_NE(first.got.find("Content-Type: text/event-stream"), std::string::npos) << first.got;
    EXPECT_TRUE(readUntil(first, "event: hello\ndata: {\"generation\":1}\n\n")) << first.got;
    EventStream second = openEvents(page, "/api/events");
    ASSERT_EQ(second.got.rfind("HTTP/1.1 200", 0), 0u) << second.got;
    EXPECT_TRUE(readUntil(second, "event: hello\ndata: {\"generation\":1}\n\n")) << second.got;

    feed.bump();
    for (EventStream *s : {&first, &second}) {
        EXPECT_TRUE(readUntil(*s, "event: rules\ndata: {\"generation\":2}\n\n")) << s->got;
    }
    // Nothing more until the next change: no event repeats one already told.
    EXPECT_FALSE(readUntil(first, "event: rules\ndata: {\"generation\":3}", 1500)) << first.got;
    EXPECT_EQ(first.got.find("event: rules"), first.got.rfind("event: rules")) << first.got;
    feed.bump();
    EXPECT_TRUE(readUntil(first, "event: rules\ndata: {\"generation\":3}\n\n")) << first.got;

    const EventStream third = openEvents(page, "/api/events");
    EXPECT_EQ(third.got.rfind("HTTP/1.1 503", 0), 0u) << third.got;
    EXPECT_NE(third.got.find("already 2 pages follow the rules' changes"), std::string::npos) << third.got;
    // The live views' streams are counted apart.
    EventStream view = openEvents(page, "/api/views/" + page.openView() + "/events");
    EXPECT_EQ(view.got.rfind("HTTP/1.1 200", 0), 0u) << view.got;

    // A page that leaves gives its place back.
    first.fd = slsys::Fd();
    bool placed = false;
    for (int i = 0; i < 20 && !placed; ++i) {
        placed = openEvents(page, "/api/events").got.rfind("HTTP/1.1 200", 0) == 0;
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(placed);

    // The rules come with the generation they are at least as new as.
    const auto rules = httpRequest(page.server->port(), "GET", "/api/rules", page.owner());
    EXPECT_NE(rules.body.find("\"generation\":3"), std::string::npos) << rules.body;
}

TEST(WebServerBind, APortInUseIsRefusedWithAClearMessage) {
    Page first;
    WebOptions o;
    o.address = {"127.0.0.1", first.server->port()};
    o.ask = [](const slhost::Message &) { return slhost::Reply{}; };
    WebServer second(o);
    std::string error;
    EXPECT_FALSE(second.bind(&error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.server->port())), std::string::npos)
        << error;
    EXPECT_NE(error.find("another program holds the port"), std::string::npos) << error;
    // The first still answers every connection.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(httpRequest(first.server->port(), "GET", "/api/session", first.owner()).status, 200);
    }
}

TEST(WebServerBind, AnyAddressAnswersForTheMachinesAddressesAndTheNamesGiven) {
    WebOptions o;
    o.names = {"gateway.example"};
    Page page(o, "0.0.0.0");
    const std::string port = std::to_string(page.server->port());
    // The printed address is one another machine can open.
    EXPECT_EQ(page.hostPort.rfind("0.0.0.0", 0), std::string::npos) << page.hostPort;
    std::vector<std::string> hosts;
    for (const std::string &a : machineAddresses()) hosts.push_back(a + ":" + port);
    hosts.push_back("gateway.example:" + port);
    ASSERT_GE(hosts.size(), 2u);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), page.hostPort), hosts.end()) << page.hostPort;
    for (const std::string &h : hosts) {
        const auto a = httpRequest(page.server->port(), "GET", "/api/session",
                                   {"Host: " + h, "Cookie: slhost_token=" + page.token});
        EXPECT_EQ(a.status, 200) << h << ": " << a.body;
    }
    for (const std::string &h : std::vector<std::string>{"evil.example:" + port, "0.0.0.0:" + port, "gateway.example:1"}) {
        const auto a = httpRequest(page.server->port(), "GET", "/api/session",
                                   {"Host: " + h, "Cookie: slhost_token=" + page.token});
        EXPECT_EQ(a.status, 403) << h;
    }
}

TEST(WebServerChange, TheFileBeforeAndAfterTheRulesAndTheStatusAreTheChangesOneHoldAndItsErrorsComeAsTheServiceGaveThem) {
    Page page;
    const auto a = httpRequest(page.server->port(), "POST", "/api/change", page.owner(), "command=add&Name=&Level=err");
    ASSERT_EQ(a.status, 200) << a.body;
    std::lock_guard<std::mutex> lock(page.mutex);
    ASSERT_EQ(page.holds.size(), 1u);
    EXPECT_EQ(page.holds[0], (std::vector<slhost::Message>{
                                 {"show"}, {"add", "Name=", "Level=err"}, {"show"}, {"list", "--json"}, {"status", "--json"}}));
    EXPECT_TRUE(page.asked.empty()) << "a request outside the change's hold: " << page.asked[0][0];
    EXPECT_NE(a.body.find("\"before\":\"file 1\\n\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"after\":\"file 2\\n\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"errors\":[{\"param\":\"Name\",\"message\":\"File name required !!\",\"code\":-224}]"),
              std::string::npos)
        << a.body;
}

TEST(WebServerHeaders, EveryAnswerCarriesThePolicyAndTheCookieIsStrict) {
    Page page;
    const auto redirect = httpRequest(page.server->port(), "GET", "/?token=" + page.token,
                                      {"Host: " + page.hostPort});
    EXPECT_EQ(redirect.status, 303);
    EXPECT_NE(redirect.head.find("Set-Cookie: slhost_token=" + page.token + "; Path=/; HttpOnly; SameSite=Strict"),
              std::string::npos)
        << redirect.head;
    for (const std::string &path : {std::string("/"), std::string("/api/session"), std::string("/nowhere")}) {
        for (bool withToken : {true, false}) {
            const auto a = httpRequest(page.server->port(), "GET", path,
                                       withToken ? page.owner() : std::vector<std::string>{"Host: " + page.hostPort});
            EXPECT_EQ(a.status, withToken ? (path == "/nowhere" ? 404 : 200) : 403) << path;
            EXPECT_NE(a.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << path;
            EXPECT_NE(a.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << path;
            EXPECT_NE(a.head.find("Cache-Control: no-store"), std::string::npos) << path;
        }
    }
}

}  // namespace
