// The page's calls as its route table takes them, and the answers they get
// from a scripted gate: no HTTP server, no service.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "change_feed.h"
#include "json.h"
#include "web/live_hub.h"
#include "web/page_api.h"
#include "web/page_routes.h"

namespace {

using namespace slhost;
using namespace slhost::web;

// A gate that answers from a script and keeps what it was asked.
struct ScriptedGate {
    // Every request in the order it came, those of a hold included, so a test can compare the
    // whole exchange at once.
    std::vector<Message> asked;
    Reply list;     // for "list --json"
    Reply status;   // for "status --json"
    Reply change;   // for any other request
    // What "show" prints. It turns to "after" in a hold and nothing turns it back, so only the
    // first change on a gate sees two different texts.
    std::string shown = "before";

    // Notes the request first, then matches it as a whole. Whatever isn't one of the three known
    // messages gets the change reply, and that includes "tail": the history tests script their
    // lines through change.
    Reply ask(const Message &m) {
        asked.push_back(m);
        if (m == Message{"list", "--json"}) return list;
        if (m == Message{"status", "--json"}) return status;
        if (m == Message{"show"}) return {0, shown, "", nullptr};
        return change;
    }
    // Answers a hold in its order through ask. For show, set, show, list, status the first show
    // still gives "before"; the set turns the text, and the second show gives "after".
    std::vector<Reply> together(const std::vector<Message> &ms) {
        std::vector<Reply> out;
        for (const Message &m : ms) {
            out.push_back(ask(m));
            if (m != Message{"show"}) shown = "after";
        }
        return out;
    }
};

// A PageApi and its route table with a scripted gate behind them. The order of the members
// matters: api is built from changes and hub, and routes hands out a pointer to api. The lambdas
// capture this, so a copied Fixture would still call into the one it was copied from.
struct Fixture {
    ScriptedGate gate;
    ChangeFeed changes;
    // Refuses every feed, so no view can be opened in this fixture. That is why the cases for
    // rule=3 expect 400 with this text, and those that read or steer the view ab-12 expect 404.
    LiveHub hub{[](int) { return FeedOpened{nullptr, 400, "live: no rule"}; }};
    PageApi api{{[this](const Message &m) { return gate.ask(m); },
                 [this](const std::vector<Message> &ms) { return together(ms); }, &changes,
                 {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"}, "",
                 "/nonexistent/syslog-ng-ctl", "", "T0KEN", std::chrono::milliseconds(0)},
                hub};
    // The three handlers after the first are stubs with made-up statuses, 291 to 293, which show
    // in the cases below which of them a path reached. The one for a view's events sends its path
    // parameter back as the body.
    std::vector<Route> routes = pageRoutes({[this]() -> const PageApi * { return &api; },
                                            [](const Call &) { return Handling{{291, kTextType, "page", {}}, nullptr, nullptr}; },
                                            [](const Call &c) { return Handling{{292, kTextType, c.param, {}}, nullptr, nullptr}; },
                                            [](const Call &) { return Handling{{293, kTextType, "changes", {}}, nullptr, nullptr}; }});

    // How many changes the service counts in a hold: the page's own, and
    // others' that came before or after it.
    int movesInHold = 0;
    // Moves the count before the gate answers, which puts the moves between the start of the hold
    // and its end, where PageApi has to notice them.
    std::vector<Reply> together(const std::vector<Message> &ms) {
        for (int i = 0; i < movesInHold; ++i) changes.bump();
        return gate.together(ms);
    }

    // The defaults of a service that works: rules 1 and 7, and a change that succeeds without
    // errors. Rule 7 is there to be found and rule 9 is not, which the test call's 404 needs. The
    // status is left unset, and a read of it is answered with 502.
    Fixture() {
        gate.list = {0, "", "", parseJson(R"([{"instance": 1, "Level": "info"}, {"instance": 7, "Level": "err"}])")};
        gate.change = {0, "done\n", "", parseJson(R"({"errors": []})")};
    }
};

// Looks each call up in the table, checks where its row wants to run, then calls the handler
// directly and compares the answer's status with the case. The gate's record must match exactly,
// so a request too many fails as well as one too few, and a refused change must have asked
// nothing.
TEST(WebRoutes, EachCallTakesItsRowItsRunAndAsksTheGateWhatItShould) {
    struct Case {
        const char *method;
        const char *path;
        const char *body;
        int run;                     // 0: at once, 1: on a worker, -1: no row
        unsigned status;
        std::vector<Message> asked;  // what the gate was asked
    };
    const Message list{"list", "--json"}, show{"show"}, status{"status", "--json"};
    // The hold that every accepted change makes: the file before, the change, the file after, then
    // the rules and the status. A change to rule 7 is thus five messages, with {"set", "7",
    // "Level=err"} as the second.
    const auto held = [&](Message change) { return std::vector<Message>{show, std::move(change), show, list, status}; };
    // A row with run -1 is done once no route was found, so its status 0 is never compared. The
    // others show how a form becomes a message: command comes first, rule second without its key,
    // then the values as key=value. For del the values are dropped. In a%3Db%26c+d%25%0A%zz the
    // escapes give =, &, % and a line feed, the plus gives a space, and the malformed %zz stays as
    // it is. The parameter's name is taken in another case too and passed on as it was written.
    const Case cases[] = {
        {"GET", "/", "", 0, 291, {}},
        {"HEAD", "/", "", 0, 291, {}},
        {"POST", "/", "", -1, 0, {}},
        {"GET", "/page.js", "", 0, 200, {}},
        {"GET", "/live_rows.js", "", 0, 200, {}},
        {"GET", "/app.js", "", -1, 0, {}},
        {"GET", "/style.css", "", 0, 200, {}},
        {"GET", "/index.html", "", -1, 0, {}},
        {"GET", "/api/session", "", 0, 200, {}},
        {"GET", "/api/events", "", 0, 293, {}},
        {"GET", "/api/rules", "", 1, 200, {list}},
        {"HEAD", "/api/rules", "", 1, 200, {list}},
        // A change, whichever it is, is one call: its command, its rule, its values.
        {"POST", "/api/change", "command=add&Level=info&Name=a%20b+c", 1, 200, held({"add", "Level=info", "Name=a b c"})},
        {"POST", "/api/change", "command=init", 1, 200, held({"init"})},
        {"POST", "/api/change", "command=set&rule=7&Level=err", 1, 200, held({"set", "7", "Level=err"})},
        {"POST", "/api/change", "command=del&rule=7&Level=err", 1, 200, held({"del", "7"})},
        {"POST", "/api/change", "command=set&Level=err", 1, 400, {}},
        {"POST", "/api/change", "command=del&rule=x7", 1, 400, {}},
        {"POST", "/api/change", "command=stop", 1, 400, {}},
        {"POST", "/api/change", "Level=err", 1, 400, {}},
        // A key is a parameter's name, decoded after the split; a value goes on byte for byte.
        {"POST", "/api/change", "command=add&FilterText%3Dsmuggled=", 1, 400, {}},
        {"POST", "/api/change", "command=add&Level=info&Colour=red", 1, 400, {}},
        {"POST", "/api/change", "command=add&FilterText%00=x", 1, 400, {}},
        {"POST", "/api/change", "command=add&FilterText=a%00b", 1, 400, {}},
        {"POST", "/api/change", "command=add&FilterText=a%3Db%26c+d%25%0A%zz", 1, 200,
         held({"add", "FilterText=a=b&c d%\n%zz"})},
        {"POST", "/api/change", "command=set&rule=7&filtertext=%3D", 1, 200, held({"set", "7", "filtertext=="})},
        {"GET", "/api/change", "", -1, 0, {}},
        // The calls a change had before are gone.
        {"POST", "/api/rules", "Level=info", -1, 0, {}},
        {"DELETE", "/api/rules", "", -1, 0, {}},
        {"POST", "/api/init", "", -1, 0, {}},
        {"PUT", "/api/rules/7", "Level=err", -1, 0, {}},
        {"DELETE", "/api/rules/7", "", -1, 0, {}},
        {"GET", "/api/config", "", 1, 200, {show}},
        {"GET", "/api/status", "", 1, 502, {{"status", "--json"}}},
        {"GET", "/api/counters", "", 1, 200, {list}},
        // A rule number is the one the socket's requests take: 1 to the highest.
        {"POST", "/api/change", "command=del&rule=0", 1, 400, {}},
        {"POST", "/api/change", "command=del&rule=1000001", 1, 400, {}},
        {"POST", "/api/change", "command=del&rule=1000000", 1, 200, held({"del", "1000000"})},
        {"POST", "/api/rules/0/test", "", -1, 0, {}},
        {"GET", "/api/rules/7/test", "", -1, 0, {}},
        {"POST", "/api/rules/9/test", "", 1, 404, {list}},
        // Read at once for its floor; the lines come on a worker.
        {"GET", "/api/rules/7/history", "", 0, 200, {}},
        {"POST", "/api/rules/7/history", "", -1, 0, {}},
        {"GET", "/api/rules/0/history", "", -1, 0, {}},
        {"POST", "/api/views", "rule=x", 1, 400, {}},
        {"POST", "/api/views", "rule=0", 1, 400, {}},
        {"POST", "/api/views", "rule=3", 1, 400, {}},
        {"GET", "/api/views/ab-12/events", "", 0, 292, {}},
        {"GET", "/api/views/ab-12", "", 0, 404, {}},
        {"GET", "/api/views/AB", "", -1, 0, {}},
        {"POST", "/api/views/ab-12", "paused=1", 0, 404, {}},
        {"DELETE", "/api/views/ab-12", "", 1, 200, {}},
        {"GET", "/api/nothing", "", -1, 0, {}},
        {"GET", "/api", "", -1, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // A new fixture for each case, so the gate's record starts empty and the file's text is
        // "before" again.
        Fixture f;
        std::string param;
        const Route *row = findRoute(f.routes, c.method, c.path, &param);
        if (c.run < 0) {
            // The pattern is streamed only when the check fails, and then row is not null.
            EXPECT_EQ(row, nullptr) << row->pattern;
            continue;
        }
        // Has to be an ASSERT: the lines below go through the pointer.
        ASSERT_NE(row, nullptr);
        // Compared as numbers, so that a failure can be printed. The 0 and 1 of the cases are
        // mapped to the enumerators by name and don't depend on their values.
        EXPECT_EQ(static_cast<int>(row->run), c.run == 0 ? static_cast<int>(Run::kAtOnce) : static_cast<int>(Run::kOnWorker));
        // Runs on the test's own thread, whatever the row's run says. Only the answer in the
        // Handling is looked at, and work it hands back for later is not run; hence the history
        // call expects 200 with nothing asked of the gate.
        const Handling h = row->handle({nullptr, param, formFields(c.body)});
        EXPECT_EQ(h.answer.status, c.status) << h.answer.body;
        EXPECT_EQ(f.gate.asked, c.asked);
    }
}

// The fields are a list and not a map: a key that comes twice is kept twice, in its place.
TEST(WebRoutes, FormsDecodeInTheirOrder) {
    struct Case {
        const char *body;
        Fields fields;
    };
    // The split at & and = comes before the decoding, so %3D=%26 is the key "=" with the value
    // "&". An empty piece between two & is skipped, a key without = gets an empty value, and an
    // escape that is malformed or cut short, as %zz or %4, stays as text.
    const Case cases[] = {
        {"", {}},
        {"a=1", {{"a", "1"}}},
        {"a=1&b=%20x+y&a=2", {{"a", "1"}, {"b", " x y"}, {"a", "2"}}},
        {"flag&&c=", {{"flag", ""}, {"c", ""}}},
        {"p=%zz%4", {{"p", "%zz%4"}}},
        {"%3D=%26", {{"=", "&"}}},
    };
    for (const Case &c : cases) EXPECT_EQ(formFields(c.body), c.fields) << c.body;
}

// The key is named as decoded. FilterText%3Dsmuggled= has the key "FilterText=smuggled"; joined to
// its empty value it would read "FilterText=smuggled=", which is the parameter FilterText with
// another value. So the key is checked before anything is joined, and the gate must not have been
// asked.
TEST(WebRoutes, AChangesRefusalNamesTheKeyItCannotKeep) {
    const struct {
        const char *body;
        const char *error;  // null: not looked at
    } cases[] = {
        {"command=add&FilterText%3Dsmuggled=", "no parameter named \"FilterText=smuggled\""},
        {"command=set&rule=7&Colour=red", "no parameter named \"Colour\""},
        {"command=add&Name=a%00b", "Name: a value cannot hold a NUL byte"},
    };
    for (const auto &c : cases) {
        Fixture f;
        std::string param;
        const Route *row = findRoute(f.routes, "POST", "/api/change", &param);
        ASSERT_NE(row, nullptr);
        const Answer a = row->handle({nullptr, param, formFields(c.body)}).answer;
        EXPECT_EQ(a.status, 400u) << c.body;
        EXPECT_EQ(nlohmann::json::parse(a.body)["error"], c.error) << c.body;
        EXPECT_TRUE(f.gate.asked.empty()) << c.body;
    }
}

// Reads that cost a process or a hold of the gate: the requests that wait
// for one together take the answer of one run, until a change comes.
TEST(WebPageApi, ConcurrentReadsOfCountersStatusAndRulesCostOneRunEach) {
    Fixture f;
    f.gate.status = {0, "", "", parseJson(R"({"daemon": "running"})")};
    // The gate's record is a plain vector. If the sharing broke, several runs would be in the gate
    // at once, and the lock keeps that a failed check rather than a data race.
    std::mutex gateMutex;
    // Counts the runs that entered and never goes down within a round, so 1 means a single run and
    // not just one at a time.
    std::atomic<int> inGate{0};
    std::atomic<size_t> started{0};
    const size_t clientCount = 40;
    // The fixture's own api won't do: this one needs a gate that counts and waits, and an hour in
    // place of the 0 ms the fixture passes last.
    PageApi api{{[&](const Message &m) {
                     ++inGate;
                     // The run lasts until every client has come (the status's
                     // answer is shared only while its run is in flight).
                     while (started < clientCount) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                     // A client counts itself just before it reads, so the last ones may not have
                     // reached the api yet. This pause gives them time to join the run in flight.
                     std::this_thread::sleep_for(std::chrono::milliseconds(100));
                     std::lock_guard<std::mutex> lock(gateMutex);
                     return f.gate.ask(m);
                 },
                 [&](const std::vector<Message> &ms) { return f.gate.together(ms); }, &f.changes,
                 {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"}, "",
                 "/nonexistent/syslog-ng-ctl", "", "T0KEN", std::chrono::hours(1)},
                f.hub};
    // Counters and rules ask the gate for the same list; the status has a request of its own.
    const struct {
        const char *name;
        std::function<Answer()> read;
        Message asked;
    } reads[] = {
        {"counters", [&] { return api.counters(); }, {"list", "--json"}},
        {"status", [&] { return api.status(); }, {"status", "--json"}},
        {"rules", [&] { return api.rules(); }, {"list", "--json"}},
    };
    for (const auto &r : reads) {
        SCOPED_TRACE(r.name);
        // Each kind of read starts from zero. With started left at 40 the gate would not wait, and
        // a run could be over before the other clients came.
        f.gate.asked.clear();
        inGate = 0;
        started = 0;
        // One slot for each client. The vector keeps its size while the threads run and each
        // writes only its own element, so no lock is needed.
        std::vector<std::string> bodies(clientCount);
        std::vector<std::thread> clients;
        for (size_t i = 0; i < bodies.size(); ++i) {
            // The index is captured by value, since the loop's variable moves on while the thread
            // runs.
            clients.emplace_back([&, i] {
                ++started;
                bodies[i] = r.read().body;
            });
        }
        for (std::thread &t : clients) t.join();
        EXPECT_EQ(inGate, 1) << "one run for every request that waited";
        EXPECT_EQ(f.gate.asked, (std::vector<Message>{r.asked}));
        for (const std::string &b : bodies) EXPECT_EQ(b, bodies[0]);
        // A change since: the next read is a run of its own.
        f.changes.bump();
        // The gate's wait ends only at the full count, and a lone reader below it would hang
        // there.
        started = clientCount;
        r.read();
        // The count was not reset after the shared run, so 2 is that run and this one.
        EXPECT_EQ(inGate, 2);
    }
}

// The steps share one fixture, so the change count builds up through them and their order matters.
// It is 1 after the first bump, 2 after the first change, 4 after two moves in a hold, and 5 after
// the refusal's hold. A step put in between that moves the count shifts every generation expected
// after it.
TEST(WebPageApi, AnswersSayWhatTheScriptedGateSaid) {
    Fixture f;
    f.changes.bump();
    const nlohmann::json rules = nlohmann::json::parse(f.api.rules().body);
    EXPECT_EQ(rules["generation"], 1);
    ASSERT_EQ(rules["rules"].size(), 2u);
    // The instance of a listed rule becomes n, and its parameters go under values.
    EXPECT_EQ(rules["rules"][1]["n"], 7);
    EXPECT_EQ(rules["rules"][1]["values"]["Level"], "err");

    f.gate.change = {0, "done\n", "", parseJson(R"({"command": "set", "instance": 7, "errors": []})")};
    f.gate.status = {0, "", "", parseJson(R"({"daemon": "running"})")};
    f.movesInHold = 1;
    const Answer changed = f.api.change({"set", "7", "Level=err"});
    const nlohmann::json c = nlohmann::json::parse(changed.body);
    EXPECT_EQ(changed.status, 200u);
    // The gate's text ends in a line feed and the message does not.
    EXPECT_EQ(c["reply"]["message"], "done");
    EXPECT_EQ(c["reply"]["exit"], 0);
    EXPECT_EQ(c["reply"]["errors"], nlohmann::json::array());
    EXPECT_FALSE(c.contains("errors")) << "the errors come once, in the reply";
    // Only this first change can tell the two texts apart; for the later ones the gate shows
    // "after" both times.
    EXPECT_EQ(c["before"], "before");
    EXPECT_EQ(c["after"], "after");
    EXPECT_EQ(c["rule"]["n"], 7);
    EXPECT_EQ(c["rule"]["values"]["Level"], "err");
    EXPECT_EQ(c["rules"].size(), 2u);
    EXPECT_EQ(c["status"]["daemon"], "running");
    EXPECT_EQ(c["generation"], 2) << "the rules are as new as the count after the change";

    // The count also moved for another client's change: the rules are as new
    // only as the count before, and the page's stream tells it of the other.
    f.movesInHold = 2;
    // The count goes from 2 to 4 in this hold. One of the two moves is someone else's, so the
    // answer says 2, the count before.
    EXPECT_EQ(nlohmann::json::parse(f.api.change({"set", "7", "Level=err"}).body)["generation"], 2);
    // A refusal moves nothing: another client's change is told likewise.
    f.gate.change = {1, "", "refused\n", parseJson(R"({"command": "set", "instance": 7, "errors": []})")};
    f.movesInHold = 1;
    // The count goes from 4 to 5, but a refused change can't have caused it, so the answer says 4.
    EXPECT_EQ(nlohmann::json::parse(f.api.change({"set", "7", "Level=err"}).body)["generation"], 4);
    f.movesInHold = 0;
    // Nothing moves in this hold, so the count before and the count after are both 5.
    EXPECT_EQ(nlohmann::json::parse(f.api.change({"set", "7", "Level=err"}).body)["generation"], 5);

    // Exit code 2 without JSON is answered with 502, and the text from the error output still
    // reaches the page as the reply's message.
    f.gate.change = {2, "", "the daemon is down\n", nullptr};
    const Answer failed = f.api.change({"del", "7"});
    EXPECT_EQ(failed.status, 502u);
    EXPECT_EQ(nlohmann::json::parse(failed.body)["reply"]["message"], "the daemon is down");
    f.gate.status = {};

    // A list that fails with exit code 1 is a 500 here, with the gate's error text as the error.
    f.gate.list = {1, "", "no database\n", nullptr};
    const Answer noList = f.api.rules();
    EXPECT_EQ(noList.status, 500u);
    EXPECT_EQ(nlohmann::json::parse(noList.body)["error"], "no database");

    // The gate reports success but brings no JSON, and the page has to get an error in words
    // rather than an empty status.
    f.gate.status = {0, "", "", nullptr};
    EXPECT_EQ(nlohmann::json::parse(f.api.status().body)["error"], "the service's status is not JSON");
    f.gate.status = {0, "", "", parseJson(R"({"daemon": "running"})")};
    const Answer st = f.api.status();
    EXPECT_EQ(st.status, 200u);
    EXPECT_EQ(nlohmann::json::parse(st.body)["daemon"], "running");

    const nlohmann::json session = nlohmann::json::parse(f.api.session().body);
    EXPECT_EQ(session["token"], "T0KEN");
    EXPECT_EQ(session["max_views"], f.hub.limits().maxViews);
    // The eight levels are those the fixture passes in. The ten parameters are not, so a parameter
    // added to or taken from the program's own set changes the number below.
    EXPECT_EQ(session["levels"].size(), 8u);
    EXPECT_EQ(session["params"].size(), 10u);
    EXPECT_EQ(session["params"][0]["name"], "Destination");

    // The status and the text are those the hub's feed opener gave; the api passes both on.
    const Answer refused = f.api.openView({{"rule", "3"}});
    EXPECT_EQ(refused.status, 400u);
    EXPECT_EQ(nlohmann::json::parse(refused.body)["error"], "live: no rule");
}

// One tail request is made for each history, and the body is compared as text, so the order of its
// keys counts too. The head is split off a line: "app[7]:err - it broke" gives the severity err
// and the message "app[7]: it broke". A line without a head keeps its whole text and has an empty
// severity.
TEST(WebPageApi, AHistoryReadsEachLinesHeadAndTellsWhyItHasNone) {
    // Exit code 1 covers several outcomes. With JSON in the reply the answer is a 200 that
    // explains why there are no lines, and kept is false only where the JSON says so. Without JSON
    // it is an error, and the 403 and the 404 come from replies that differ in nothing but their
    // text, so a new wording in the service has to be checked against these cases. Exit code 2 is
    // a 502.
    const struct {
        Reply tail;
        unsigned status;
        const char *body;  // the answer as the page reads it
    } cases[] = {
        {{0, "", "", parseJson(R"({"file": "/var/log/a.log", "earlier": true, "lines": [
             {"text": "Jan  4 10:00:01 app[7]:err - it broke", "t": 1799056801000, "inferred": true},
             {"text": "no head", "t": null, "inferred": false}]})")},
         200, R"({"rule":7,"kept":true,"file":"/var/log/a.log","earlier":true,"read":2,"floor":"","lines":[)"
              R"({"text":"Jan  4 10:00:01 app[7]:err - it broke","sev":"err","msg":"app[7]: it broke","t":1799056801000,"inferred":true},)"
              R"({"text":"no head","sev":"","msg":"no head","t":null,"inferred":false}]})"},
        {{1, "", "history is shown only for files in the log directories\n", nullptr}, 403,
         R"({"error":"history is shown only for files in the log directories"})"},
        {{1, "", "no rule 7\n", nullptr}, 404, R"({"error":"no rule 7"})"},
        {{1, "", "rule 7 writes to the console: its lines are not kept on this machine\n", parseJson(R"({"kept": false})")},
         200, R"({"rule":7,"kept":false,"message":"rule 7 writes to the console: its lines are not kept on this machine","lines":[]})"},
        {{1, "", "no lines yet: /var/log/a.log is not there\n", parseJson(R"({"errors": []})")}, 200,
         R"({"rule":7,"kept":true,"message":"no lines yet: /var/log/a.log is not there","lines":[]})"},
        {{2, "", "no service\n", nullptr}, 502, R"({"error":"no service"})"},
    };
    for (const auto &c : cases) {
        Fixture f;
        // The gate has no reply of its own for tail, so it is scripted as the change.
        f.gate.change = c.tail;
        const Answer a = f.api.history(7);
        EXPECT_EQ(a.status, c.status) << c.body;
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(f.gate.asked, (std::vector<Message>{{"tail", "7", "1000"}}));
    }
    // The live view's floor: the lines at a level and above, of those read;
    // a line without a level passes no floor.
    const struct {
        const char *floor;
        unsigned status;
        std::vector<std::string> shown;
    } floors[] = {
        {"", 200, {"warn", "err", "none", "debug"}}, {"err", 200, {"err"}},     {"warn", 200, {"warn", "err"}},
        {"debug", 200, {"warn", "err", "debug"}},      {"emerg", 200, {}},        {"warning", 400, {}}, {"ERR", 400, {}},
    };
    // The levels go in here from lowest to highest and with the word warn, unlike the fixture's. A
    // floor must be one of these very words, so "warning" and "ERR" are refused, while a line
    // whose head says warning still counts as warn.
    for (const auto &k : floors) {
        ScriptedGate gate;
        LiveHub hub{[](int) { return FeedOpened{nullptr, 400, "live: no rule"}; }};
        // A history needs neither the hold nor the change feed, so both are null.
        PageApi api{{[&gate](const Message &m) { return gate.ask(m); }, nullptr, nullptr,
                     {"debug", "info", "notice", "warn", "err", "crit", "alert", "emerg"}, "", "/nonexistent/syslog-ng-ctl",
                     "", "T0KEN", std::chrono::milliseconds(0)},
                    hub};
        gate.change = {0, "", "", parseJson(R"({"file": "/var/log/a.log", "lines": [
            {"text": "Jan  4 10:00:01 app:warning - warn", "t": 1, "inferred": true},
            {"text": "Jan  4 10:00:02 app:err - err", "t": 2, "inferred": true},
            {"text": "none", "t": null, "inferred": false},
            {"text": "Jan  4 10:00:03 app:debug - debug", "t": 3, "inferred": true}]})")};
        const Answer a = api.history(7, k.floor);
        EXPECT_EQ(a.status, k.status) << k.floor << ": " << a.body;
        // A refusal has no lines to compare, so the case ends here.
        if (k.status != 200) {
            EXPECT_TRUE(gate.asked.empty()) << "a refused floor asks the service nothing";
            continue;
        }
        const nlohmann::json body = nlohmann::json::parse(a.body);
        std::vector<std::string> shown;
        for (const auto &l : body["lines"]) {
            const std::string text = l["text"];
            // The last word of each text names the line. "none" has no space: rfind gives npos,
            // adding 1 wraps to 0, and the whole text is taken.
            shown.push_back(text.substr(text.rfind(' ') + 1));
        }
        EXPECT_EQ(shown, k.shown) << k.floor;
        // The count is of the lines read, before the floor takes any out.
        EXPECT_EQ(body["read"], 4) << k.floor;
        EXPECT_EQ(body["floor"], k.floor);
    }
}

// A feed that never brings a line: the view's steering is all there is to see.
class QuietFeed : public LiveFeed {
public:
    // Both ends stay open for the feed's whole life. With the write end closed, the read end would
    // report a hang-up and the feed would look ended.
    QuietFeed() { pipe2(fds_, O_CLOEXEC); }
    ~QuietFeed() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    int fd() const override { return fds_[0]; }
    // True with no lines added means that the feed goes on; false would tell that it is over.
    bool read(std::vector<std::string> &) override { return true; }

private:
    int fds_[2] = {-1, -1};
};

// Steers a single view through all the cases, so each starts from the state the last one left. A
// refused call must leave the floor as it was.
TEST(WebRoutes, AViewsFloorIsALevelWordOfTheModulesAndItsKeepACount) {
    ScriptedGate gate;
    // Unlike the fixture's hub, this one opens a feed for any rule, so there is a view to steer.
    LiveHub hub{[](int) { return FeedOpened{std::make_unique<QuietFeed>(), 0, "opened"}; }};
    PageApi api{{[&gate](const Message &m) { return gate.ask(m); }, nullptr, nullptr,
                 {"debug", "info", "notice", "warn", "err", "crit", "alert", "emerg"}, "", "/nonexistent/syslog-ng-ctl",
                 "", "T0KEN", std::chrono::milliseconds(0)},
                hub};
    const std::string id = nlohmann::json::parse(api.openView({{"rule", "2"}}).body)["id"];
    // The order of the rows counts: a refused row repeats the floor of the row before it, as
    // "warning" and "ERR" do with warn. An empty floor is valid and clears it, whereas an empty
    // keep is refused, and so are a negative one and one of ten digits.
    const struct {
        Fields fields;
        unsigned status;
        const char *floor;  // as the view's state tells it after
        const char *error;  // null: not looked at
    } cases[] = {
        {{{"floor", "err"}}, 200, "err", nullptr},
        {{{"floor", "warn"}}, 200, "warn", nullptr},
        {{{"floor", "warning"}}, 400, "warn",
         "floor takes a level (debug, info, notice, warn, err, crit, alert, emerg) or \"\" for every line"},
        {{{"floor", "ERR"}}, 400, "warn", nullptr},
        {{{"floor", "emerg"}}, 200, "emerg", nullptr},
        {{{"floor", ""}}, 200, "", nullptr},
        {{{"keep", "5000"}, {"floor", "debug"}}, 200, "debug", nullptr},
        {{{"keep", "-1"}}, 400, "debug", "keep takes a count of rows"},
        {{{"keep", ""}}, 400, "debug", nullptr},
        {{{"keep", "1234567890"}}, 400, "debug", nullptr},
    };
    for (const auto &c : cases) {
        const Answer a = api.steerView(id, c.fields);
        EXPECT_EQ(a.status, c.status) << a.body;
        if (c.error != nullptr) {
            EXPECT_EQ(nlohmann::json::parse(a.body)["error"], c.error);
        }
        // The state is read back with a call of its own, which shows what a refused call might
        // have changed before it was turned down.
        const nlohmann::json st = nlohmann::json::parse(api.viewState(id).body);
        EXPECT_EQ(st["floor"], c.floor) << a.body;
    }
    const nlohmann::json st = nlohmann::json::parse(api.viewState(id).body);
    EXPECT_EQ(st["keep_bytes"], hub.limits().keepBytes);
    // No line ever came from the feed, so nothing is kept, though a keep of 5000 was accepted.
    EXPECT_EQ(st["kept"], 0);
    // The view was never closed, so the hub is stopped by hand before the locals go.
    hub.stop();
}

}  // namespace
