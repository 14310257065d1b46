// One bad rule costs no other rule a line, with Debian's syslog-ng in the
// sandbox: beside a rule that fails (its directory missing or read-only, its
// file system full, its UDP port held by nobody), two file rules, a remote rule
// and a console rule each receive every line of a numbered stream through
// /dev/log, once and in order, while the bad rule is changed twice (each a
// reload). What the bad rule's state says is the destination tests' concern.
#include <atomic>
#include <thread>

#include "log_stream.h"
#include "sandboxed_service.h"
#include "udp_port.h"

namespace {

using namespace slhosttest;

constexpr char kTag[] = "probe";
constexpr uint32_t kRate = 1000;  // lines a second
constexpr uint32_t kLines = 3000;

class Isolation;

struct BadRule {
    const char *name;
    // Makes the fixture once the service runs; returns the bad rule's add arguments.
    std::vector<std::string> (*prepare)(Isolation &test, UdpPort &closed);
};

class Isolation : public Sandboxed, public ::testing::WithParamInterface<BadRule> {
public:
    bool fullSmallTmpfs() {
        return mkdir(layout->hostPath("/var/log/small").c_str(), 0755) == 0 && fullTmpfsAt("/var/log/small");
    }
};

std::vector<std::string> missingDirectory(Isolation &, UdpPort &) {
    return {"Name=lost.log", "Location=/var/log/missing"};
}
std::vector<std::string> readOnlyDirectory(Isolation &, UdpPort &) { return {"Name=ro.log", "Location=/etc"}; }
std::vector<std::string> fullFileSystem(Isolation &test, UdpPort &) {
    EXPECT_TRUE(test.fullSmallTmpfs()) << "no full tmpfs at /var/log/small";
    return {"Name=big.log", "Location=/var/log/small"};
}
std::vector<std::string> portNobodyHolds(Isolation &, UdpPort &closed) {
    closed.release();
    return {"Destination=remote", "RemotePort=" + std::to_string(closed.port())};
}

// The fixtures of the destination tests, one row each.
const BadRule kBadRules[] = {
    {"MissingDirectory", missingDirectory},
    {"ReadOnlyDirectory", readOnlyDirectory},
    {"FullFileSystem", fullFileSystem},
    {"PortNobodyHolds", portNobodyHolds},
};

TEST_P(Isolation, EveryOtherRuleGetsEveryLine) {
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"init"}).code, 0);
    UdpPort listener;
    UdpPort closed;
    const std::vector<std::vector<std::string>> good{
        {"Name=good-a.log", "Level=debug"},                                                 // rule 2
        {"Name=good-b.log", "Location=/tmp", "Level=debug"},                                // rule 3
        {"Destination=remote", "RemotePort=" + std::to_string(listener.port()), "Level=debug"},  // rule 4
        {"Destination=console", "Level=debug"},                                             // rule 5
    };
    for (std::vector<std::string> args : good) {
        args.insert(args.begin(), "add");
        const ClientRun r = slhost(args);
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    std::vector<std::string> bad = GetParam().prepare(*this, closed);
    if (HasFailure()) return;
    bad.insert(bad.begin(), "add");
    bad.push_back("Level=debug");
    const ClientRun added = slhost(bad);  // rule 6
    ASSERT_TRUE(added.code == 0 || added.code == 4) << added.out << added.err;

    std::string received;
    std::atomic<bool> stop{false}, drained{false};
    // Datagrams are read as they come: the socket's buffer holds a few hundred.
    std::thread drain([&] {
        while (!stop && !drained) {
            received += listener.receive(std::chrono::milliseconds(100));
            const std::vector<uint32_t> got = sltest::streamLinesIn(received, kTag);
            drained = !got.empty() && got.back() == kLines;
        }
    });
    sltest::LogStream stream(layout->logSocket(), kTag, kRate, kLines);
    // Two reloads while the bad rule fails and the stream goes on.
    for (const char *level : {"info", "debug"}) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ClientRun r = slhost({"set", "6", std::string("Level=") + level});
        EXPECT_TRUE(r.code == 0 || r.code == 4) << r.out << r.err;
    }
    stream.finish();
    const std::map<std::string, std::string> places{
        {"/var/log/good-a.log", layout->hostPath("/var/log/good-a.log")},
        {"/tmp/good-b.log", layout->hostPath("/tmp/good-b.log")},
        {"the console", layout->console()},
    };
    // One bound for every place: what has not come by then is lost.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    for (const auto &place : places) {
        const std::string &name = place.first;
        const std::string &path = place.second;
        EXPECT_TRUE(waitFor([&] {
            const std::vector<uint32_t> got = sltest::streamLinesIn(slurp(path), kTag);
            return !got.empty() && got.back() == kLines;
        }, left()))
            << name << " never got the last line";
    }
    EXPECT_TRUE(waitFor([&] { return drained.load(); }, left())) << "the remote listener never got the last line";
    stop = true;
    drain.join();

    EXPECT_TRUE(stream.refused().empty()) << "the socket refused " << sltest::firstOf(stream.refused())
                                          << (stream.stalled() ? " (it held a line back, and the rest)" : "");
    std::map<std::string, std::string> texts{{"the remote listener", received}};
    for (const auto &[name, path] : places) texts[name] = slurp(path);
    for (const auto &[name, text] : texts) {
        const sltest::StreamLanding l = sltest::landingOf(stream, {{name, text}});
        EXPECT_TRUE(l.missing.empty()) << name << ": " << l.missing.size() << " lines lost: " << sltest::firstOf(l.missing);
        EXPECT_TRUE(l.twice.empty()) << name << ": written twice: " << sltest::firstOf(l.twice);
        EXPECT_TRUE(l.outOfOrder.empty()) << name << ": out of order: " << l.outOfOrder.front();
    }
    // The fixture did make the rule fail.
    std::string status;
    EXPECT_TRUE(waitFor([&] {
        status = slhost({"status"}).out;
        const size_t at = status.find("  rule 6 ");
        return at != std::string::npos && holds(status.substr(at, status.find('\n', at) - at), "failing");
    })) << status;
}

INSTANTIATE_TEST_SUITE_P(BadRules, Isolation, ::testing::ValuesIn(kBadRules),
                         [](const ::testing::TestParamInfo<BadRule> &row) { return std::string(row.param.name); });

}  // namespace
