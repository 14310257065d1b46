// Messages through the daemon that the module configured, started, reloaded and
// stopped: each reaches exactly the destinations whose rule's source, level and
// filter text take it, once, and no other.
#include <unistd.h>

#include <map>
#include <set>

#include "daemon_env.h"
#include "files.h"
#include "stock_daemon.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::StoredParam;

// The levels as logger names them, by the module's level index.
const char *const kLevels[] = {"debug", "info", "notice", "warning", "err", "crit", "alert", "emerg"};

std::vector<StoredParam> rule(const std::string &source, const std::string &destination,
                              const std::string &level, const std::string &filter,
                              std::vector<StoredParam> more = {}) {
    std::vector<StoredParam> params{{8, source}, {9, destination}, {12, level}, {13, filter}};
    params.insert(params.end(), more.begin(), more.end());
    return params;
}

struct Message {
    bool kernel;
    int level;  // module level index 0 (debug) .. 7 (emerg)
    std::string tag;
    std::string text;  // "TOKEN" is replaced by the message's own token
    std::set<int> expected;  // instances that must receive it
    int facilityPri = -1;    // kernel line with this priority instead of kern.<level>
};

class Delivery : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_SANDBOX(); }
    void TearDown() override {
        module.stop();
        reapChildren();
    }
    void store(int n, std::vector<StoredParam> params) {
        module.db.addInstance(FakeFramework::instancePath(n), std::move(params));
    }
    void startAndWait() {
        ASSERT_EQ(module.startup(), 0);
        ASSERT_TRUE(waitFor(daemonAccepting)) << daemonLog();
    }
    // Sends and returns the token that identifies the message.
    std::string send(const Message &m) {
        const std::string token = "tok" + std::to_string(++sent_) + "z";
        std::string text = m.text;
        const size_t at = text.find("TOKEN");
        if (at != std::string::npos) text.replace(at, 5, token);
        if (m.kernel) {
            const int pri = m.facilityPri >= 0 ? m.facilityPri : 7 - m.level;
            sendKernel("<" + std::to_string(pri) + ">" + text);
        } else {
            sendUser(kLevels[m.level], m.tag, text);
        }
        return token;
    }
    void waitReload(size_t before) {
        ASSERT_TRUE(waitFor([&] { return reloadsFinished() > before; })) << daemonLog();
    }
    Module module;
    int sent_ = 0;
};

// Rules 2 to 6 cover every destination, both sources and filter texts with
// pattern characters, an apostrophe, backticks and a byte above 0x7F.
TEST_F(Delivery, EachMessageReachesExactlyTheRulesThatTakeIt) {
    UdpListener remote;
    const std::string full = "full TOKEN link a.b*[c] can't `x` \xc3\xa9";
    store(2, rule("user", "file", "warn", "", {{5, "r2.log"}, {14, "/var/log"}, {6, "64"}}));
    store(3, rule("both", "console", "info", "link"));
    store(4, rule("kernel", "telnet", "err", ""));
    store(5, rule("user", "remote", "debug", "a.b*[c]",
                  {{10, "127.0.0.1"}, {11, std::to_string(remote.port())}}));
    store(6, rule("both", "file", "notice", "can't `x` \xc3\xa9", {{5, "r6.log"}, {14, "/tmp"}}));
    startAndWait();
    if (HasFatalFailure()) return;
    expectDaemonAccepts("/opt/brevok/etc/syslog-ng.conf");

    std::map<int, std::function<std::string()>> at{
        {2, [] { return contents("/var/log/r2.log"); }},
        {3, [] { return contents(layout().console()); }},
        {4, [] { return contents(layout().pts0()); }},
        {5, [&] { return remote.received(); }},
        {6, [] { return contents("/tmp/r6.log"); }},
    };
    const std::set<int> takesUser{2, 3, 5, 6}, takesKernel{3, 4, 6};

    std::vector<Message> messages;
    for (int level = 0; level < 8; ++level) {
        std::set<int> user{5};
        if (level >= 3) user.insert(2);
        if (level >= 1) user.insert(3);
        if (level >= 2) user.insert(6);
        messages.push_back({false, level, "probe", full, user});
        std::set<int> kernel;
        if (level >= 1) kernel.insert(3);
        if (level >= 4) kernel.insert(4);
        if (level >= 2) kernel.insert(6);
        messages.push_back({true, level, "", full, kernel});
    }
    const std::vector<Message> others{
        {false, 7, "probe", "plain TOKEN", {2}},
        {false, 7, "probe", "aXb*[c] TOKEN", {2}},      // '.' is a literal dot
        {false, 7, "probe", "a.bbb[c] TOKEN", {2}},     // '*' is a literal star
        {false, 7, "probe", "can't `x` e TOKEN", {2}},  // the byte above 0x7F counts
        {false, 6, "probe", "link only TOKEN", {2, 3}},
        // match() reads the program name too: the tag alone passes rule 3.
        {false, 4, "linkd", "plain TOKEN", {2, 3}},
        {true, 4, "", "plain TOKEN", {4}},
        // A user-facility line on the kernel log: f_kern keeps it out.
        {true, 4, "", full, {}, 11},
    };
    messages.insert(messages.end(), others.begin(), others.end());

    std::vector<std::string> tokens;
    for (const Message &m : messages) tokens.push_back(send(m));
    // Sentinels, sent last from each source, must arrive wherever the source
    // goes; what has not arrived by then is not coming.
    const std::string userSentinel = send({false, 7, "probe", "sentinel " + full, {}});
    const std::string kernelSentinel = send({true, 7, "", "sentinel " + full, {}});
    for (const auto &dest : at) {
        if (takesUser.count(dest.first) != 0) {
            EXPECT_TRUE(waitFor([&] { return countOf(dest.second(), userSentinel) == 1; }))
                << "rule " << dest.first << ":\n" << dest.second();
        }
        if (takesKernel.count(dest.first) != 0) {
            EXPECT_TRUE(waitFor([&] { return countOf(dest.second(), kernelSentinel) == 1; }))
                << "rule " << dest.first << ":\n" << dest.second();
        }
    }
    for (size_t i = 0; i < messages.size(); ++i) {
        for (const auto &dest : at) {
            const size_t want = messages[i].expected.count(dest.first);
            EXPECT_EQ(countOf(dest.second(), tokens[i]), want)
                << "rule " << dest.first << ", " << (messages[i].kernel ? "kernel" : "user") << " level "
                << messages[i].level << " tag " << messages[i].tag << ": " << messages[i].text;
        }
    }
}

TEST_F(Delivery, RuleChangesApplyAfterTheModulesReload) {
    const auto r2 = [] { return contents("/var/log/r2.log"); };
    const auto console = [] { return contents(layout().console()); };
    store(2, rule("user", "file", "warn", "", {{5, "r2.log"}, {14, "/var/log"}}));
    store(3, rule("user", "console", "debug", ""));
    startAndWait();
    if (HasFatalFailure()) return;

    const std::string before = send({false, 1, "t", "info TOKEN", {}});
    const std::string sentinel1 = send({false, 4, "t", "err TOKEN", {}});
    ASSERT_TRUE(waitFor([&] { return countOf(r2(), sentinel1) == 1; })) << r2();
    EXPECT_EQ(countOf(r2(), before), 0u);

    sltest::ObjList change;
    change.add(FakeFramework::instancePath(2), OBJ_OP_MODIFY, {{12, "info"}});
    size_t reloads = reloadsFinished();
    ASSERT_EQ(module.change(change), 0);
    waitReload(reloads);
    module.db.setValues(FakeFramework::instancePath(2),
                        {rule("user", "file", "info", "", {{5, "r2.log"}, {14, "/var/log"}})});
    const std::string after = send({false, 1, "t", "info TOKEN", {}});
    EXPECT_TRUE(waitFor([&] { return countOf(r2(), after) == 1; })) << r2();

    sltest::ObjList removal;
    removal.add(FakeFramework::instancePath(2), OBJ_OP_DEL);
    reloads = reloadsFinished();
    ASSERT_EQ(module.change(removal), 0);
    waitReload(reloads);
    const std::string gone = send({false, 7, "t", "emerg TOKEN", {}});
    ASSERT_TRUE(waitFor([&] { return countOf(console(), gone) == 1; })) << console();
    EXPECT_EQ(countOf(r2(), gone), 0u);
    // Each message once, also across the reloads.
    EXPECT_EQ(countOf(r2(), after), 1u);
    EXPECT_EQ(countOf(console(), after), 1u);
}

TEST_F(Delivery, LiveLogSocketGetsTheRulesMessagesUntilDel) {
    store(3, rule("both", "console", "info", "link"));
    startAndWait();
    if (HasFatalFailure()) return;
    DgramListener live("/tmp/3_7.sock");
    const auto console = [] { return contents(layout().console()); };

    size_t reloads = reloadsFinished();
    module.live(3, 7, "Add");
    waitReload(reloads);
    const std::string user = send({false, 4, "t", "link TOKEN", {}});
    const std::string kernel = send({true, 1, "", "eth0: link up TOKEN", {}});
    const std::string other = send({false, 4, "t", "plain TOKEN", {}});
    const std::string low = send({false, 0, "t", "link TOKEN", {}});
    const std::string sentinel = send({false, 7, "t", "link TOKEN", {}});
    ASSERT_TRUE(waitFor([&] { return countOf(live.received(), sentinel) == 1; })) << live.received();
    ASSERT_TRUE(waitFor([&] { return countOf(live.received(), kernel) == 1; })) << live.received();
    EXPECT_EQ(countOf(live.received(), user), 1u);
    EXPECT_EQ(countOf(live.received(), other), 0u);
    EXPECT_EQ(countOf(live.received(), low), 0u);
    // The rule block and the web block share one filter name; both still filter.
    EXPECT_EQ(countOf(console(), user), 1u);
    EXPECT_EQ(countOf(console(), other), 0u);

    reloads = reloadsFinished();
    module.live(3, 7, "Del");
    waitReload(reloads);
    const std::string late = send({false, 7, "t", "link TOKEN", {}});
    ASSERT_TRUE(waitFor([&] { return countOf(console(), late) == 1; })) << console();
    EXPECT_EQ(countOf(live.received(), late), 0u);
}

// A file rule may name any location; outside the private layers the daemon's
// write fails inside the sandbox and the host gets no file.
TEST_F(Delivery, FileRuleOutsideThePrivateLayersCreatesNoHostFile) {
    const std::vector<std::string> locations{"/etc", SL_TEST_SCRATCH};
    const std::string name = "sl-sandbox-probe.log";
    for (size_t i = 0; i < locations.size(); ++i) {
        store(2 + static_cast<int>(i), rule("user", "file", "debug", "", {{5, name}, {14, locations[i]}}));
    }
    store(5, rule("user", "console", "debug", ""));
    startAndWait();
    if (HasFatalFailure()) return;
    const auto console = [] { return contents(layout().console()); };
    const std::string token = send({false, 7, "probe", "outside TOKEN", {}});
    ASSERT_TRUE(waitFor([&] { return countOf(console(), token) == 1; })) << console();
    for (const std::string &location : locations) {
        const std::string path = location + "/" + name;
        // The daemon tried the file and was told no.
        EXPECT_TRUE(waitFor([&] {
            return countOf(daemonLog(), "Error opening file for writing; filename='" + path + "'") > 0;
        })) << daemonLog();
        EXPECT_FALSE(sltest::fileExists(path)) << path;
        unlink(path.c_str());  // should it have been written after all
    }
}

TEST_F(Delivery, SecondStartupReloadsAndStopEndsEverything) {
    store(3, rule("user", "console", "debug", ""));
    startAndWait();
    if (HasFatalFailure()) return;
    const std::vector<pid_t> standIn = processesNamed("syslog-ng");
    ASSERT_EQ(standIn.size(), 1u);
    const size_t reloads = reloadsFinished();
    ASSERT_EQ(module.startup(), 0);
    waitReload(reloads);
    EXPECT_EQ(processesNamed("syslog-ng"), standIn);
    EXPECT_EQ(processesNamed(stockdaemon::kDaemonPath).size(), 1u);

    EXPECT_EQ(module.stop(), 0);
    EXPECT_TRUE(waitFor([] {
        return processesNamed("syslog-ng").empty() && processesNamed(stockdaemon::kDaemonPath).empty();
    }));
    EXPECT_FALSE(sltest::fileExists("/opt/brevok/etc/syslog-ng.conf"));
}

}  // namespace
}  // namespace sldaemon
