// The page's server: more event streams than it keeps, the rules' changes
// on every page, a port already taken, an address for every interface, a
// change and the file before and after it, the headers of every answer.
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
#include "web/http_address.h"
#include "web_page.h"

namespace {

using namespace slhost::web;
using namespace slhosttest;

// Both caps are reached in one run: the first view fills its four places, the second takes four
// more, and the third is then refused although it has no stream of its own.
TEST(WebServerStreams, CappedPerViewAndPerServiceWithAClearRefusal) {
    WebOptions o;
    o.live.orphanGrace = std::chrono::seconds(60);
    Page page(o);
    const std::vector<std::string> views = {page.openView(), page.openView(), page.openView()};
    // An accepted stream counts only while its connection is open, so the descriptors stay here
    // for the length of the test. Letting them go inside the lambda would free the places, and
    // neither cap would be met.
    std::vector<slsys::Fd> held;
    const auto stream = [&](const std::string &id) {
        // The descriptor moves into the held list, while the text read so far goes back to the
        // caller, status line included.
        EventStream s = openEvents(page, "/api/views/" + id + "/events");
        if (s.fd) held.push_back(std::move(s.fd));
        return s.got;
    };
    // With a start position of 0, rfind can match only at the very beginning, so comparing its
    // result with 0 asks whether the answer starts with this status.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stream(views[0]).rfind("HTTP/1.1 200", 0), 0u) << i;
    const std::string fifth = stream(views[0]);
    EXPECT_EQ(fifth.rfind("HTTP/1.1 503", 0), 0u) << fifth;
    EXPECT_NE(fifth.find("already 4 event streams on live view " + views[0]), std::string::npos) << fifth;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(stream(views[1]).rfind("HTTP/1.1 200", 0), 0u) << i;
    // The third view is far below its own cap of 4, so this refusal can come only from the total:
    // 4 + 4 = 8 streams are open.
    const std::string ninth = stream(views[2]);
    EXPECT_EQ(ninth.rfind("HTTP/1.1 503", 0), 0u) << ninth;
    EXPECT_NE(ninth.find("already 8 event streams open"), std::string::npos) << ninth;
    // A stream that ends gives its place back.
    held.pop_back();
    // The server may notice the closed connection a little later than the test closes it, so the
    // request is tried up to 20 times. The loop stops at the first success.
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
    // Places that were not given back would add up from round to round, and a later stream would
    // then meet the cap of 8.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> views = {page.openView(), page.openView()};
        std::vector<EventStream> held;
        for (const std::string &id : views) {
            // Two views with four streams each take up the whole service count, so the streams
            // opened further down get in only if places have come back.
            for (int i = 0; i < 4; ++i) {
                held.push_back(openEvents(page, "/api/views/" + id + "/events"));
                ASSERT_TRUE(held.back().fd) << held.back().got;
            }
        }
        // The views are deleted while their streams are still open on the test's side, so it is
        // the server that has to end them. The wait below looks for the zero-length chunk that
        // closes a chunked HTTP body.
        for (const std::string &id : views) {
            EXPECT_EQ(httpRequest(page.server->port(), "DELETE", "/api/views/" + id, page.owner()).status, 200);
        }
        // Each stream's last chunk: its request has ended.
        for (EventStream &s : held) EXPECT_TRUE(readUntil(s, "\r\n0\r\n\r\n", 10000)) << s.got;
        // All eight places again.
        const std::vector<std::string> next = {page.openView(), page.openView()};
        // No retries are needed here, unlike in the test above: the end of every earlier stream
        // has already been read.
        for (const std::string &id : next) {
            for (int i = 0; i < 4; ++i) {
                const EventStream s = openEvents(page, "/api/views/" + id + "/events");
                EXPECT_EQ(s.got.rfind("HTTP/1.1 200", 0), 0u) << s.got;
            }
            // The second pair of views is ended too, so the next round does not start with them
            // still there.
            EXPECT_EQ(httpRequest(page.server->port(), "DELETE", "/api/views/" + id, page.owner()).status, 200);
        }
    }
}

// Every change the service counts reaches each page's stream, at once and
// once; the streams have a cap of their own, apart from the live views'.
TEST(WebServerChanges, EachChangeReachesEveryPageAndTheStreamsAreCappedApartFromTheLiveViews) {
    // The page's options hold a pointer to the feed. Declared before the page, the feed is
    // destroyed after it, and the pointer stays valid for as long as the server runs.
    slhost::ChangeFeed feed;
    WebOptions o;
    o.changes = &feed;
    o.maxChangeStreams = 2;
    o.live.orphanGrace = std::chrono::seconds(60);
    Page page(o);
    // This change comes before any page is connected. The hello event must therefore already say
    // generation 1, which tells a page where it starts from.
    feed.bump();
    EventStream first = openEvents(page, "/api/events");
    ASSERT_EQ(first.got.rfind("HTTP/1.1 200", 0), 0u) << first.got;
    EXPECT_NE(first.got.find("Content-Type: text/event-stream"), std::string::npos) << first.got;
    EXPECT_TRUE(readUntil(first, "event: hello\ndata: {\"generation\":1}\n\n")) << first.got;
    // Opening another stream is not a change, so the second page is greeted with the same
    // generation as the first.
    EventStream second = openEvents(page, "/api/events");
    ASSERT_EQ(second.got.rfind("HTTP/1.1 200", 0), 0u) << second.got;
    EXPECT_TRUE(readUntil(second, "event: hello\ndata: {\"generation\":1}\n\n")) << second.got;

    feed.bump();
    for (EventStream *s : {&first, &second}) {
        EXPECT_TRUE(readUntil(*s, "event: rules\ndata: {\"generation\":2}\n\n")) << s->got;
    }
    // Nothing more until the next change: no event repeats one already told.
    EXPECT_FALSE(readUntil(first, "event: rules\ndata: {\"generation\":3}", 1500)) << first.got;
    // The first match from the front and the first from the back are at the same place, so the
    // event stands in the text exactly once. The wait of 1500 ms just before gave a repeat time to
    // show up.
    EXPECT_EQ(first.got.find("event: rules"), first.got.rfind("event: rules")) << first.got;
    feed.bump();
    EXPECT_TRUE(readUntil(first, "event: rules\ndata: {\"generation\":3}\n\n")) << first.got;

    // The first two streams are still open, which makes this one the third against a cap of 2.
    const EventStream third = openEvents(page, "/api/events");
    EXPECT_EQ(third.got.rfind("HTTP/1.1 503", 0), 0u) << third.got;
    EXPECT_NE(third.got.find("already 2 pages follow the rules' changes"), std::string::npos) << third.got;
    // The live views' streams are counted apart.
    EventStream view = openEvents(page, "/api/views/" + page.openView() + "/events");
    EXPECT_EQ(view.got.rfind("HTTP/1.1 200", 0), 0u) << view.got;

    // A page that leaves gives its place back.
    first.fd = slsys::Fd();
    // The place comes back only once the server has seen the connection close, hence up to 20
    // tries with 100 ms between them.
    bool placed = false;
    for (int i = 0; i < 20 && !placed; ++i) {
        placed = openEvents(page, "/api/events").got.rfind("HTTP/1.1 200", 0) == 0;
        if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(placed);

    // The rules come with the generation they are at least as new as.
    const auto rules = httpRequest(page.server->port(), "GET", "/api/rules", page.owner());
    // The feed was bumped three times in this test, so the rules carry generation 3.
    EXPECT_NE(rules.body.find("\"generation\":3"), std::string::npos) << rules.body;
}

TEST(WebServerBind, APortInUseIsRefusedWithAClearMessage) {
    Page first;
    WebOptions o;
    o.address = {"127.0.0.1", first.server->port()};
    o.ask = [](const slhost::Message &) { return slhost::Reply{}; };
    // A bare server is used for the second one, so that the failed bind and its error text come
    // back to the test directly.
    WebServer second(o);
    std::string error;
    EXPECT_FALSE(second.bind(&error));
    EXPECT_NE(error.find("cannot listen on 127.0.0.1:" + std::to_string(first.server->port())), std::string::npos)
        << error;
    EXPECT_NE(error.find("another program holds the port"), std::string::npos) << error;
    // The first still answers every connection.
    for (int i = 0; i < 10; ++i) {
        // One request would prove little: if two listeners shared the port, only some of the
        // connections would reach the other one.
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
    // At least one address of the machine must stand beside the given name, or the loop below
    // would test the name alone.
    ASSERT_GE(hosts.size(), 2u);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), page.hostPort), hosts.end()) << page.hostPort;
    for (const std::string &h : hosts) {
        // The token is right in every request and only the Host header changes, so the status
        // depends on the host.
        const auto a = httpRequest(page.server->port(), "GET", "/api/session",
                                   {"Host: " + h, "Cookie: slhost_token=" + page.token});
        EXPECT_EQ(a.status, 200) << h << ": " << a.body;
    }
    // Each host fails for its own reason: a name that was not given, the wildcard address itself,
    // and a given name with the wrong port.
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
    // A single hold with the five messages in this order means that the first file text, the
    // change, the second file text, the rules and the status belong together, with no other
    // request in between.
    ASSERT_EQ(page.holds.size(), 1u);
    EXPECT_EQ(page.holds[0], (std::vector<slhost::Message>{
                                 {"show"}, {"add", "Name=", "Level=err"}, {"show"}, {"list", "--json"}, {"status", "--json"}}));
    // The text after the check is evaluated only when the check fails, so the first entry is not
    // touched while the list is empty.
    EXPECT_TRUE(page.asked.empty()) << "a request outside the change's hold: " << page.asked[0][0];
    // The two file texts differ, so swapped or repeated answers would show. The newline appears as
    // a backslash and an n because the body is JSON.
    EXPECT_NE(a.body.find("\"before\":\"file 1\\n\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"after\":\"file 2\\n\""), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("\"errors\":[{\"param\":\"Name\",\"message\":\"File name required !!\",\"code\":-224}]"),
              std::string::npos)
        << a.body;
}

TEST(WebServerHeaders, EveryAnswerCarriesThePolicyAndTheCookieIsStrict) {
    Page page;
    // The token comes in the query, without a cookie. The answer turns it into a cookie that
    // scripts cannot read and that browsers do not send with requests from other sites.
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
            // Access is decided before the path is looked up: with the token an unknown path gives
            // 404, without it the same path gives 403, just as a known one does.
            EXPECT_EQ(a.status, withToken ? (path == "/nowhere" ? 404 : 200) : 403) << path;
            // The headers are checked on refusals and on unknown paths as well, not only on pages
            // that are served.
            EXPECT_NE(a.head.find("Content-Security-Policy: default-src 'none'"), std::string::npos) << path;
            EXPECT_NE(a.head.find("X-Content-Type-Options: nosniff"), std::string::npos) << path;
            EXPECT_NE(a.head.find("Cache-Control: no-store"), std::string::npos) << path;
        }
    }
}

}  // namespace
