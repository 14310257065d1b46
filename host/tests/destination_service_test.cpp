// Each rule's destination as the daemon reports it, with Debian's syslog-ng
// in the sandbox: a file in a missing directory, a loopback port nobody
// holds, and a suspended destination that recovers. The stand-in's copy
// shortens time_reopen to 2 s (SL_STOCK_TIME_REOPEN), so that a recovery
// comes within a test.
#include "sandboxed_service.h"
#include "udp_port.h"

namespace {

using namespace slhosttest;

constexpr char kReopen[] = "SL_STOCK_TIME_REOPEN=2";

class Destinations : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(serve({kReopen})) << slurp(dir + "/serve.err");
        const ClientRun r = slhost({"init"});
        ASSERT_EQ(r.code, 0) << r.err;
    }
    // The status line of rule n's destination, once it holds part (or the last one seen).
    std::string stateOnceHolds(int n, const std::string &part, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::string line;
        waitFor(
            [&] {
                const std::string out = slhost({"status"}).out;
                const std::string lead = "  rule " + std::to_string(n) + " ";
                const size_t at = out.find(lead);
                line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
                return holds(line, part);
            },
            limit);
        return line;
    }
};

// A file rule whose directory is missing: not yet used until its first
// message, then failing with the daemon's reason; a change that leaves it
// failing exits 4; once the directory exists the daemon writes the queued
// message at its next reopen, and the state says delivering.
TEST_F(Destinations, FileInAMissingDirectory) {
    ClientRun r = slhost({"add", "Name=lost.log", "Location=/var/log/missing", "Level=err"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "destination /var/log/missing/lost.log: not yet used (the daemon opens the file with its first message)"))
        << r.out;
    ASSERT_EQ(slhost({"send", "-p", "user.err", "first", "message"}).code, 0);
    std::string line = stateOnceHolds(2, "failing");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/missing/lost.log: failing since ")) << line;
    EXPECT_TRUE(holds(line, ": directory missing: /var/log/missing (written 0, dropped 0, queued 1)")) << line;
    EXPECT_TRUE(holds(line, "queued 1")) << line;
    const std::string json = slhost({"status", "--json"}).out;
    EXPECT_TRUE(holds(json, "{\"rule\":2,\"state\":\"failing\",\"destination\":\"d_2_lost.log\","
                            "\"target\":\"/var/log/missing/lost.log\",\"reason\":\"directory missing: /var/log/missing\""))
        << json;
    const std::string list = slhost({"list"}).out;
    EXPECT_TRUE(holds(list, "Daemon\n")) << list;
    EXPECT_TRUE(holds(list, "Location=/var/log/missing  failing\n")) << list;
    EXPECT_TRUE(holds(list, "rule 2: /var/log/missing/lost.log failing since ")) << list;
    const std::string listJson = slhost({"list", "--json"}).out;
    EXPECT_TRUE(holds(listJson, "\"destination_state\":{\"state\":\"failing\"")) << listJson;
    // What the tests compare as the stored rules leaves the state out, and only it.
    EXPECT_FALSE(holds(storedRulesJsonOf(listJson), "destination_state")) << storedRulesJsonOf(listJson);
    EXPECT_TRUE(holds(storedRulesJsonOf(listJson), "\"Location\":\"/var/log/missing\"}]")) << storedRulesJsonOf(listJson);
    EXPECT_EQ(storedRulesOf(list).find("failing"), std::string::npos) << storedRulesOf(list);
    EXPECT_TRUE(holds(storedRulesOf(list), "Location=/var/log/missing\n")) << storedRulesOf(list);

    // Applied, and still failing: its own exit code, in the text and the JSON.
    r = slhost({"set", "2", "Level=crit"});
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_TRUE(holds(r.out, "daemon: reload applied\ndestination /var/log/missing/lost.log: failing since ")) << r.out;
    EXPECT_TRUE(holds(r.err, "slhost: the daemon applied the change but reports rule 2's destination /var/log/missing/lost.log "
                             "failing since "))
        << r.err;

    // The directory comes; the daemon reopens and writes what it held.
    ASSERT_EQ(mkdir(layout->hostPath("/var/log/missing").c_str(), 0755), 0);
    line = stateOnceHolds(2, "delivering");
    EXPECT_TRUE(holds(line, "delivering to /var/log/missing/lost.log (written 1, dropped 0, queued 0)")) << line;
    EXPECT_TRUE(arrives("missing/lost.log", "first message"));
    r = slhost({"set", "2", "Level=err"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "destination /var/log/missing/lost.log: delivering")) << r.out;
}

// A Location changed and back: the state counts the present file alone,
// though the daemon keeps the rows of the one before.
TEST_F(Destinations, LocationChangedAndBack) {
    ASSERT_EQ(slhost({"add", "Name=moved.log", "Level=err"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "one"}).code, 0);
    std::string line = stateOnceHolds(2, "delivering");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/moved.log: delivering to /var/log/moved.log (written 1, ")) << line;
    ASSERT_EQ(mkdir(layout->hostPath("/var/log/other").c_str(), 0755), 0);
    ASSERT_EQ(slhost({"set", "2", "Location=/var/log/other"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "two"}).code, 0);
    line = stateOnceHolds(2, "delivering to /var/log/other/");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/other/moved.log: delivering to /var/log/other/moved.log (written 1, "))
        << line;
    ASSERT_EQ(slhost({"set", "2", "Location=/var/log"}).code, 0);
    line = stateOnceHolds(2, "rule 2 /var/log/moved.log");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/moved.log: delivering to /var/log/moved.log (written 1, ")) << line;
}

// A file where the sandbox refuses writes (read-only, as the daemon's own
// "No such file or directory" does not say): the reason found on the disk.
TEST_F(Destinations, FileInAReadOnlyDirectory) {
    ASSERT_EQ(slhost({"add", "Name=ro.log", "Location=/etc", "Level=err"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "nowhere", "to", "go"}).code, 0);
    const std::string line = stateOnceHolds(2, "failing");
    EXPECT_TRUE(holds(line, "rule 2 /etc/ro.log: failing since ")) << line;
    EXPECT_TRUE(holds(line, ": read-only file system at /etc (written 0, dropped 0, queued 1)")) << line;
}

// A file on a small tmpfs that is full (mounted inside the sandbox): the
// daemon's write failures name only a descriptor; the disk says why.
TEST_F(Destinations, FileOnAFullFileSystem) {
    ASSERT_EQ(mkdir(layout->hostPath("/var/log/small").c_str(), 0755), 0);
    ASSERT_TRUE(fullTmpfsAt("/var/log/small"));
    ASSERT_EQ(slhost({"add", "Name=big.log", "Location=/var/log/small", "Level=err"}).code, 0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(slhost({"send", "-p", "user.err", "no", "room", "left"}).code, 0);
    const std::string line = stateOnceHolds(2, "failing");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/small/big.log: failing since ")) << line;
    EXPECT_TRUE(holds(line, ": file system full at /var/log/small (written ")) << line;
    EXPECT_FALSE(holds(slhost({"status"}).out, "not yet used")) << slhost({"status"}).out;
}

// A rule number used again with the same name, in a good directory: its
// state is its own, not the deleted rule's failure.
TEST_F(Destinations, RuleNumberReused) {
    ASSERT_EQ(slhost({"add", "Name=again.log", "Location=/var/log/missing", "Level=err"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "to", "nowhere"}).code, 0);
    std::string line = stateOnceHolds(2, "failing");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/missing/again.log: failing since ")) << line;
    ASSERT_EQ(slhost({"del", "2"}).code, 0);
    const ClientRun r = slhost({"add", "Name=again.log", "Level=err"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(holds(r.out, "added rule 2 ")) << r.out;
    EXPECT_TRUE(holds(r.out, "destination /var/log/again.log: not yet used (the daemon opens the file with its first message)"))
        << r.out;
    ASSERT_EQ(slhost({"send", "-p", "user.err", "here", "now"}).code, 0);
    line = stateOnceHolds(2, "delivering");
    EXPECT_TRUE(holds(line, "rule 2 /var/log/again.log: delivering to /var/log/again.log (written 1, dropped 0, queued 0)"))
        << line;
    EXPECT_FALSE(holds(slhost({"status"}).out, "failing")) << slhost({"status"}).out;
    EXPECT_TRUE(arrives("again.log", "here now"));
}

// A remote rule to a loopback port that nobody holds: no failure before a
// message; after one the daemon suspends the connection until time_reopen
// has passed; once something listens the held message arrives and the
// destination delivers.
TEST_F(Destinations, LoopbackPortNobodyHoldsThenRecovers) {
    UdpPort port;
    port.release();
    const std::string portText = std::to_string(port.port());
    ClientRun r = slhost({"add", "Destination=remote", "RemotePort=" + portText, "Level=err"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "destination 127.0.0.1:" + portText + ": not yet used (a UDP destination shows a failure only once a message "
                             "was sent)"))
        << r.out;
    ASSERT_EQ(slhost({"send", "-p", "user.err", "to", "nobody"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "held", "back"}).code, 0);
    const std::string line = stateOnceHolds(2, "suspended until");
    EXPECT_TRUE(holds(line, "rule 2 127.0.0.1:" + portText + ": failing since ")) << line;
    EXPECT_TRUE(holds(line, ": connection broken (time_reopen 2 s); suspended until ")) << line;
    const std::string json = slhost({"status", "--json"}).out;
    EXPECT_TRUE(holds(json, "\"target\":\"127.0.0.1:" + portText + "\"")) << json;
    EXPECT_TRUE(holds(json, "\"until\":\"")) << json;

    // A change meanwhile: the answer gives what the daemon had reported by
    // its verdict (a reload may connect again, or keep the suspension), and
    // its exit code says which.
    r = slhost({"set", "2", "Level=crit"});
    EXPECT_TRUE(r.code == 0 || r.code == 4) << r.out << r.err;
    EXPECT_EQ(r.code == 4, holds(r.out, "destination 127.0.0.1:" + portText + ": failing since ")) << r.out;
    EXPECT_EQ(r.code == 4, holds(r.err, "reports rule 2's destination 127.0.0.1:" + portText + " failing since ")) << r.err;

    // Unrelated changes reload the daemon, which connects anew and counts
    // datagrams sent into nothing: never "delivering", and failing until a
    // write comes after the suspension.
    for (const char *level : {"err", "crit", "err", "crit", "err"}) {
        r = slhost({"set", "2", std::string("Level=") + level});
        EXPECT_FALSE(holds(r.out, "delivering")) << r.out;
        const std::string now = stateOnceHolds(2, "", std::chrono::milliseconds(0));
        EXPECT_TRUE(holds(now, ": failing since ") || holds(now, ": sending (UDP gives no receipt) to ")) << now;
    }

    // Someone listens now: after its reopen the daemon sends.
    ASSERT_TRUE(port.bindAgain());
    std::this_thread::sleep_for(std::chrono::seconds(3));  // past time_reopen
    ASSERT_EQ(slhost({"send", "-p", "user.crit", "after", "recovery"}).code, 0);
    EXPECT_TRUE(holds(port.receive(std::chrono::seconds(4)), "after recovery"));
    const std::string after = stateOnceHolds(2, "sending");
    EXPECT_TRUE(holds(after, "rule 2 127.0.0.1:" + portText + ": sending (UDP gives no receipt) to 127.0.0.1:" + portText)) << after;
}

}  // namespace

namespace {

// The page's test message against the real daemon: what it says is what the
// daemon did with the message.
class TestMessages : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(serve({}, {"--http", "0"})) << slurp(dir + "/serve.err");
        const PageAddress page = pageAddressIn(slurp(dir + "/serve.out"));
        ASSERT_FALSE(page.token.empty()) << slurp(dir + "/serve.out");
        base = page.base;
        token = page.token;
        ASSERT_EQ(slhost({"init"}).code, 0);
    }
    // POST /api/rules/N/test, as the page's button does.
    std::string testMessage(int n) {
        Program curl({"/usr/bin/curl", "-s", "-d", "", "-H", "X-Slhost-Token: " + token, "-H",
                      "Cookie: slhost_token=" + token, base + "/api/rules/" + std::to_string(n) + "/test"},
                     dir + "/curl.out", dir + "/curl.err");
        EXPECT_EQ(curl.wait(), 0) << slurp(dir + "/curl.err");
        return slurp(dir + "/curl.out");
    }
    std::string base;
    std::string token;
};

TEST_F(TestMessages, SayWhatTheDaemonDid) {
    if (access("/usr/bin/curl", X_OK) != 0) FAIL() << "needs /usr/bin/curl (apt-get install curl)";
    // Arrived: where, after how long.
    ASSERT_EQ(slhost({"add", "Name=seen.log", "Level=err"}).code, 0);  // rule 2
    std::string said = testMessage(2);
    EXPECT_TRUE(holds(said, "\"outcome\":\"arrived\"")) << said << slurp(dir + "/curl.err");
    EXPECT_TRUE(holds(said, "\"message\":\"arrived in /var/log/seen.log after ")) << said;

    // A loopback port nobody holds, after a message that broke the
    // connection: suspended until a time, with the daemon's reason; never
    // "did not arrive".
    UdpPort port;
    port.release();
    ASSERT_EQ(slhost({"add", "Destination=remote", "RemotePort=" + std::to_string(port.port()), "Level=err"}).code, 0);
    ASSERT_EQ(slhost({"send", "-p", "user.err", "breaks", "the", "connection"}).code, 0);
    ASSERT_TRUE(waitFor([&] { return holds(slhost({"status"}).out, "suspended until"); })) << slhost({"status"}).out;
    said = testMessage(3);
    EXPECT_TRUE(holds(said, "\"outcome\":\"suspended\"")) << said;
    EXPECT_TRUE(holds(said, "\"message\":\"not delivered yet: the daemon has suspended 127.0.0.1:" + std::to_string(port.port()) + " until ")) << said;
    EXPECT_TRUE(holds(said, "connection broken (time_reopen 60 s) since ")) << said;
    EXPECT_FALSE(holds(said, "did not arrive")) << said;

    // A file the daemon cannot open: failing, with its reason.
    ASSERT_EQ(slhost({"add", "Name=lost.log", "Location=/var/log/missing", "Level=err"}).code, 0);  // rule 4
    ASSERT_EQ(slhost({"send", "-p", "user.err", "opens", "the", "file"}).code, 0);
    ASSERT_TRUE(waitFor([&] { return holds(slhost({"status"}).out, "directory missing"); }));
    said = testMessage(4);
    EXPECT_TRUE(holds(said, "\"outcome\":\"failing\"")) << said;
    EXPECT_TRUE(holds(said, "the daemon reports /var/log/missing/lost.log failing since ")) << said;
    EXPECT_TRUE(holds(said, "(directory missing: /var/log/missing)")) << said;

    // Another host: sent, and said to be out of the page's reach, which is no failure.
    ASSERT_EQ(slhost({"add", "Destination=remote", "RemoteHost=192.0.2.7", "Level=err"}).code, 0);  // rule 5
    said = testMessage(5);
    EXPECT_TRUE(holds(said, "\"outcome\":\"unreadable\"")) << said;
    EXPECT_TRUE(holds(said, "\"message\":\"sent; a remote host other than this machine cannot be read back")) << said;
}

}  // namespace
