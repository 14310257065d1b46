// The log goes on through every change, with the real daemon: a numbered
// stream through /dev/log (a stream socket, as the gateway's programs send)
// into a file rule while other rules change, and while the stream's own rule
// moves between files. Every line the socket took arrives exactly once and in
// order; lines sent before a change's call stand at the old place, lines sent
// after its reload at the new; each change reloads the daemon once.
// SL_FLOW_RATE, SL_FLOW_SECONDS and SL_FLOW_CHANGES set another shape (the
// benchmark's, docs/performance.md); the run prints its figures.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "daemon_env.h"
#include "files.h"
#include "log_stream.h"
#include "syslogng_params.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::LogStream;
using sltest::StoredParam;

constexpr char kTag[] = "flowseq";

struct Shape {
    uint32_t rate;  // lines a second
    uint32_t seconds;
    uint32_t changes;
};

uint32_t fromEnv(const char *name, uint32_t otherwise) {
    const char *text = getenv(name);
    const unsigned long v = text != nullptr ? strtoul(text, nullptr, 10) : 0;
    return v > 0 ? static_cast<uint32_t>(v) : otherwise;
}

Shape shapeOr(Shape dflt) {
    return {fromEnv("SL_FLOW_RATE", dflt.rate), fromEnv("SL_FLOW_SECONDS", dflt.seconds),
            fromEnv("SL_FLOW_CHANGES", dflt.changes)};
}

// One change of a stored rule: the parameter and the value it takes.
struct Step {
    int rule;
    uint16_t param;
    std::string value;
};

// What a change saw: the stream's last line offered before the call and when
// the daemon's reload was seen done, the stream rule's file before and after.
struct Change {
    uint32_t before;
    uint32_t after;
    std::string from;
    std::string to;
    double ms;  // from the call to the reload seen done
};

class Continuity : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        sltest::makeDirs("/var/log/moved");
    }
    void TearDown() override {
        module.stop();
        reapChildren();
    }
    void store(int n, std::vector<StoredParam> params) {
        rules[n] = params;
        module.db.addInstance(FakeFramework::instancePath(n), std::move(params));
    }
    std::string valueOf(int n, uint32_t param) const {
        for (const StoredParam &p : rules.at(n)) {
            if (p.id == param) return p.value;
        }
        return "";
    }
    // The file the stream's rule 2 writes, as its stored values say.
    std::string streamFile() const { return valueOf(2, SL_PARAM_LOCATION) + "/" + valueOf(2, SL_PARAM_NAME); }
    void start() {
        store(2, {{SL_PARAM_SOURCE, "user"}, {SL_PARAM_DESTINATION, "file"}, {SL_PARAM_LEVEL, "debug"},
                  {SL_PARAM_NAME, "flow-a.log"}, {SL_PARAM_LOCATION, "/var/log"}});
        ASSERT_EQ(module.startup(), 0);
        ASSERT_TRUE(waitFor(daemonAccepting)) << daemonLog();
        reloadsAtStart = reloadsFinished();
    }
    // Makes the change, waits for the daemon's reload, and stores the value.
    void change(const Step &step, LogStream &stream) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(step.rule), OBJ_OP_MODIFY, {{step.param, step.value}});
        Change c{};
        c.from = streamFile();
        const size_t reloads = reloadsFinished();
        const auto called = std::chrono::steady_clock::now();
        c.before = stream.offered();
        ASSERT_EQ(module.change(list), 0) << "rule " << step.rule;
        ASSERT_TRUE(waitFor([&] { return reloadsFinished() > reloads; }, std::chrono::seconds(30))) << daemonLog();
        c.after = stream.offered();
        c.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - called).count();
        for (StoredParam &p : rules[step.rule]) {
            if (p.id == step.param) p.value = step.value;
        }
        module.db.setValues(FakeFramework::instancePath(step.rule), {rules[step.rule]});
        c.to = streamFile();
        changes.push_back(c);
    }
    // Runs the stream while steps are made in turn, evenly spread, and checks
    // where every line landed.
    void runStream(const Shape &shape, const std::vector<Step> &steps) {
        LogStream stream("/dev/log", kTag, shape.rate, shape.rate * shape.seconds);
        const auto begun = std::chrono::steady_clock::now();
        const auto every = std::chrono::milliseconds(1000LL * shape.seconds / (shape.changes + 1));
        for (uint32_t i = 0; i < shape.changes && !HasFatalFailure(); ++i) {
            std::this_thread::sleep_until(begun + every * (i + 1));
            change(steps[i % steps.size()], stream);
        }
        stream.finish();
        if (HasFatalFailure()) return;
        checkLanding(stream);
        // Counted after the stream's tail: a second reload of the last change has come by then.
        EXPECT_EQ(reloadsFinished() - reloadsAtStart, shape.changes) << "reloads, one per change expected";
        report(shape, stream);
    }
    void checkLanding(const LogStream &stream) {
        std::vector<uint32_t> taken;
        for (uint32_t n = stream.count(); n > 0 && taken.empty(); --n) {
            if (!std::binary_search(stream.refused().begin(), stream.refused().end(), n)) taken.push_back(n);
        }
        const std::string last = streamFile();
        // The last line the socket took, at the last place: whatever has not
        // come by then is lost (the check goes on, to say where lines went).
        EXPECT_TRUE(taken.empty() || waitFor([&] {
                        const std::vector<uint32_t> got = sltest::streamLinesIn(contents(last), kTag);
                        return !got.empty() && got.back() >= taken.front();
                    }, std::chrono::seconds(30)))
            << last << " never got line " << taken.front();
        std::map<std::string, std::string> places;
        places[changes.empty() ? last : changes.front().from] = "";
        for (const Change &c : changes) places[c.to] = "";
        for (auto &[path, text] : places) text = contents(path);
        landing = sltest::landingOf(stream, places);
        EXPECT_TRUE(stream.refused().empty()) << "the socket refused " << stream.refused().size() << " lines: "
                                              << sltest::firstOf(stream.refused())
                                              << (stream.stalled() ? " (it held a line back, and the rest)" : "");
        EXPECT_TRUE(landing.missing.empty()) << landing.missing.size() << " lines lost: " << sltest::firstOf(landing.missing);
        EXPECT_TRUE(landing.twice.empty()) << "written twice: " << sltest::firstOf(landing.twice);
        EXPECT_TRUE(landing.outOfOrder.empty()) << "out of order: " << landing.outOfOrder.front();
        checkPlaces(stream);
    }
    // Before a change's call at its old place; after its reload at the new; in
    // between, one switch from the old to the new.
    void checkPlaces(const LogStream &stream) {
        const auto placeOf = [&](uint32_t n) {
            const auto at = landing.placeOf.find(n);
            return at == landing.placeOf.end() ? std::string() : at->second;
        };
        uint32_t from = 1;
        for (size_t i = 0; i <= changes.size(); ++i) {
            const bool last = i == changes.size();
            const uint32_t until = last ? stream.count() : changes[i].before;
            const std::string here = last ? streamFile() : changes[i].from;
            for (uint32_t n = from; n <= until; ++n) {
                const std::string at = placeOf(n);
                if (!at.empty() && at != here) {
                    ADD_FAILURE() << "line " << n << " is in " << at << ", expected in " << here
                                  << (last ? " after the last change" : " before change " + std::to_string(i + 1));
                    return;
                }
            }
            if (last) break;
            bool switched = false;
            for (uint32_t n = changes[i].before + 1; n <= changes[i].after; ++n) {
                const std::string at = placeOf(n);
                if (at.empty()) continue;
                if (at != changes[i].from && at != changes[i].to) {
                    ADD_FAILURE() << "line " << n << " during change " << i + 1 << " is in " << at;
                    return;
                }
                if (switched && at != changes[i].to) {
                    ADD_FAILURE() << "line " << n << " during change " << i + 1 << " went back to " << at;
                    return;
                }
                if (!switched && at == changes[i].to && at != changes[i].from) switchedAt.push_back(n - changes[i].before);
                switched = switched || at == changes[i].to;
            }
            from = changes[i].after + 1;
        }
    }
    void report(const Shape &shape, const LogStream &stream) const {
        std::vector<double> ms;
        for (const Change &c : changes) ms.push_back(c.ms);
        std::sort(ms.begin(), ms.end());
        printf("continuity: %u lines at %u/s, %u changes, refused %zu, lost %zu, twice %zu; change to reload done "
               "min %.1f median %.1f max %.1f ms\n",
               stream.count(), shape.rate, shape.changes, stream.refused().size(), landing.missing.size(),
               landing.twice.size(), ms.empty() ? 0 : ms.front(), ms.empty() ? 0 : ms[ms.size() / 2],
               ms.empty() ? 0 : ms.back());
        if (!switchedAt.empty()) {
            const auto [low, high] = std::minmax_element(switchedAt.begin(), switchedAt.end());
            printf("continuity: the stream's own rule switched %u to %u lines after the call\n", *low, *high);
        }
    }

    Module module;
    std::map<int, std::vector<StoredParam>> rules;
    std::vector<Change> changes;
    sltest::StreamLanding landing;
    std::vector<uint32_t> switchedAt;  // each move's first line at the new place, counted from the call
    size_t reloadsAtStart = 0;
};

// Rules 3 to 5 (a file, the console and a remote one) change their level and
// filter text in turn; the stream's rule never changes.
TEST_F(Continuity, EveryLineOnceInOrderWhileOtherRulesChange) {
    UdpListener remote;
    store(3, {{SL_PARAM_SOURCE, "both"}, {SL_PARAM_DESTINATION, "file"}, {SL_PARAM_LEVEL, "info"},
              {SL_PARAM_NAME, "other.log"}, {SL_PARAM_LOCATION, "/var/log"}});
    store(4, {{SL_PARAM_SOURCE, "user"}, {SL_PARAM_DESTINATION, "console"}, {SL_PARAM_LEVEL, "err"}});
    store(5, {{SL_PARAM_SOURCE, "user"}, {SL_PARAM_DESTINATION, "remote"}, {SL_PARAM_LEVEL, "warn"},
              {SL_PARAM_REMOTE_HOST, "127.0.0.1"}, {SL_PARAM_REMOTE_PORT, std::to_string(remote.port())}});
    start();
    if (HasFatalFailure()) return;
    const std::vector<Step> steps{
        {3, SL_PARAM_LEVEL, "err"},    {4, SL_PARAM_FILTER_TEXT, "link"}, {5, SL_PARAM_LEVEL, "crit"},
        {3, SL_PARAM_LEVEL, "info"},   {4, SL_PARAM_FILTER_TEXT, ""},     {5, SL_PARAM_LEVEL, "warn"},
    };
    runStream(shapeOr({5000, 20, 30}), steps);
    for (const Change &c : changes) EXPECT_EQ(c.from, c.to) << "the stream's rule changed";
}

// The stream's own rule moves by its name and by its location, around four
// files and back.
TEST_F(Continuity, EveryLineInOnePlaceWhileItsRuleMoves) {
    start();
    if (HasFatalFailure()) return;
    const std::vector<Step> steps{
        {2, SL_PARAM_NAME, "flow-b.log"},
        {2, SL_PARAM_LOCATION, "/var/log/moved"},
        {2, SL_PARAM_NAME, "flow-a.log"},
        {2, SL_PARAM_LOCATION, "/var/log"},
    };
    runStream(shapeOr({5000, 10, 8}), steps);
    for (const Change &c : changes) EXPECT_NE(c.from, c.to) << "the stream's rule did not move";
}

}  // namespace
}  // namespace sldaemon
