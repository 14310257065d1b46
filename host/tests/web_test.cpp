// The page's server parts that need no browser: the address, access, the
// ring of live lines, the daemon's counters and the test-message probe.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "posix.h"
#include "scratch_dir.h"
#include "web/access.h"
#include "web/daemon_counters.h"
#include "web/http_address.h"
#include "web/line_ring.h"
#include "web/rule_probe.h"

namespace {

using namespace slhost::web;

TEST(WebAddress, ParsesOnlyWhatItShould) {
    struct Case {
        const char *text;
        const char *host;  // null: refused
        int port;
    };
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080},   {"0", "127.0.0.1", 0},        {"0.0.0.0:80", "0.0.0.0", 80},
        {"localhost:81", "127.0.0.1", 81}, {"192.0.2.1:65535", "192.0.2.1", 65535},
        {"65536", nullptr, 0},         {"abc", nullptr, 0},          {"1.2.3:80", nullptr, 0},
        {":80", nullptr, 0},           {"[::1]:80", nullptr, 0},     {"example.org:80", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},    {"-1", nullptr, 0},
    };
    for (const Case &c : cases) {
        std::string error;
        const std::optional<HttpAddress> a = parseHttpAddress(c.text, &error);
        if (c.host == nullptr) {
            EXPECT_FALSE(a) << c.text;
            // The message has to name the option, so that whoever started the program can tell
            // which argument was wrong.
            EXPECT_NE(error.find("--http"), std::string::npos) << c.text << ": " << error;
        } else {
            // This must stop the test on failure, because the next lines read through the
            // optional.
            ASSERT_TRUE(a) << c.text << ": " << error;
            EXPECT_EQ(a->host, c.host) << c.text;
            EXPECT_EQ(a->port, c.port) << c.text;
        }
    }
    EXPECT_TRUE(isLoopback("127.0.0.1"));
    // The whole 127.x.x.x range is loopback, not just 127.0.0.1. The wildcard is not, since it
    // also listens on the machine's other addresses.
    EXPECT_TRUE(isLoopback("127.8.9.10"));
    EXPECT_FALSE(isLoopback("0.0.0.0"));
    EXPECT_FALSE(isLoopback("10.0.0.1"));
}

TEST(WebAccess, TokenCookieHeaderOriginAndHost) {
    const std::string token = makeToken();
    ASSERT_EQ(token.size(), 32u);
    // Two calls must not give the same token.
    EXPECT_NE(token, makeToken());
    const AccessPolicy policy(token, "127.0.0.1:8080");
    const std::string cookie = std::string(kTokenCookie) + "=" + token;
    struct Case {
        const char *what;
        AccessRequest request;
        // 0 means that the request may pass; any other value is the HTTP status it is refused
        // with.
        int status;
    };
    // The fields are the method, Host, Cookie header, token header, token in the query, Origin,
    // and whether the path is the page itself. A read needs the cookie, or the query token on the
    // page's own path. A change needs both the cookie and the token header, and an Origin, if
    // there is one, must be the server's own.
    const Case cases[] = {
        {"page with cookie", {"GET", "127.0.0.1:8080", cookie, "", "", "", true}, 0},
        {"page with the printed token", {"GET", "127.0.0.1:8080", "", "", token, "", true}, 0},
        {"token in the query of another path", {"GET", "127.0.0.1:8080", "", "", token, "", false}, 403},
        {"no token", {"GET", "127.0.0.1:8080", "", "", "", "", false}, 403},
        {"wrong cookie", {"GET", "127.0.0.1:8080", std::string(kTokenCookie) + "=x" + token.substr(1), "", "", "", false}, 403},
        {"other cookies only", {"GET", "127.0.0.1:8080", "a=b; c=d", "", "", "", false}, 403},
        {"foreign Host", {"GET", "evil.example:8080", cookie, "", "", "", false}, 403},
        {"Host of another port", {"GET", "127.0.0.1:8081", cookie, "", "", "", false}, 403},
        {"Host by name", {"GET", "localhost:8080", cookie, "", "", "", false}, 403},
        {"change with header", {"POST", "127.0.0.1:8080", cookie, token, "", "", false}, 0},
        {"change with header and our origin", {"PUT", "127.0.0.1:8080", cookie, token, "", "http://127.0.0.1:8080", false}, 0},
        {"change without header", {"POST", "127.0.0.1:8080", cookie, "", "", "", false}, 403},
        {"change with a wrong header", {"DELETE", "127.0.0.1:8080", cookie, token + "0", "", "", false}, 403},
        {"change from another origin", {"POST", "127.0.0.1:8080", cookie, token, "", "http://evil.example", false}, 403},
        {"change with the header but no cookie", {"POST", "127.0.0.1:8080", "", token, "", "", false}, 403},
        {"other method", {"PATCH", "127.0.0.1:8080", cookie, token, "", "", false}, 405},
    };
    for (const Case &c : cases) EXPECT_EQ(policy.check(c.request).status, c.status) << c.what;
    EXPECT_EQ(cookieValue("a=b; slhost_token=xyz; c=d", kTokenCookie), "xyz");
    // The name has to match as a whole: a longer name that merely begins or ends with it is passed
    // over, and an absent cookie gives an empty string.
    EXPECT_EQ(cookieValue("slhost_tokenx=1;slhost_token=2", kTokenCookie), "2");
    EXPECT_EQ(cookieValue("xslhost_token=1", kTokenCookie), "");
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "ab"));
}

TEST(WebLineRing, KeepsTheNewestWithinItsBytesWithTheirIds) {
    // The five lines pushed below are equally long and so cost the same, which makes a budget of
    // three costs hold exactly three of them.
    const size_t line = LineRing::costOf("line 1");
    LineRing ring(3 * line);
    // While the ring is empty, the first id is the one that the next line will get.
    EXPECT_EQ(ring.firstId(), 1u);
    EXPECT_EQ(ring.bytesAfter(0), 0u);
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(ring.push("line " + std::to_string(i), i), static_cast<uint64_t>(i));
    EXPECT_EQ(ring.firstId(), 3u);
    EXPECT_EQ(ring.lastId(), 5u);
    EXPECT_EQ(ring.bytes(), 3 * line);
    // Lines are looked up by id, not by their position in the ring.
    EXPECT_EQ(ring.at(3).text, "line 3");
    EXPECT_EQ(ring.at(5).id, 5u);
    EXPECT_EQ(ring.at(4).timeMs, 4);
    // What the lines after an id count: all held before the oldest, none from the newest.
    const std::pair<uint64_t, size_t> after[] = {{0, 3 * line}, {2, 3 * line}, {3, 2 * line}, {4, line}, {5, 0}, {99, 0}};
    for (const auto &[id, bytes] : after) EXPECT_EQ(ring.bytesAfter(id), bytes) << id;
    // Never below the newest line.
    LineRing small(10);
    small.push("12345678", 0);
    small.push("abcdefgh", 0);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.firstId(), 2u);
    // This line alone is larger than the budget of 10 bytes and is kept all the same: the older
    // one goes, the newest stays.
    small.push(std::string(50, 'x'), 0);
    EXPECT_EQ(small.size(), 1u);
    EXPECT_EQ(small.bytes(), LineRing::costOf(std::string(50, 'x')));
    small.clear();
    EXPECT_EQ(small.size(), 0u);
    EXPECT_EQ(small.bytes(), 0u);
    EXPECT_EQ(small.push("next", 0), 4u);  // ids go on after a clear
    // Id 3 belonged to a line from before the clear, yet a reader that stopped there still gets
    // the right count for what came after it.
    EXPECT_EQ(small.bytesAfter(3), LineRing::costOf("next"));
}

TEST(WebCounters, PerRuleFromTheDaemonsNames) {
    // Names that look alike are mixed on purpose: d_13 begins like d_1, d_2_1_web begins like rule
    // 2's names, and a.log has a dot inside the name. A plain prefix search or a split at the
    // first dot would credit the wrong rule. The last line has no value and must be skipped.
    const std::string output =
        "destination.d_1_messages.processed=14\n"
        "dst.file.d_1_messages#0.file,/var/log/messages.written=12\n"
        "dst.file.d_1_messages#0.file,/var/log/messages.dropped=0\n"
        "destination.d_13.processed=3\n"
        "dst.udp.d_13#0.udp,127.0.0.1:5514.written=2\n"
        "destination.d_2_a.log.processed=4\n"
        "destination.d_2_1_web.processed=9\n"
        "dst.unix-dgram.d_2_1_web#0.unix-dgram,localhost.afunix:/tmp/2_1.sock.written=9\n"
        "destination.console.processed=5\n"
        "garbage without equals\n";
    std::vector<RuleRow> rules = {
        {1, {{"Destination", "file"}, {"Name", "messages"}}},
        {2, {{"Destination", "file"}, {"Name", "a.log"}}},
        {13, {{"Destination", "remote"}}},
        {4, {{"Destination", "console"}}},
        {5, {{"Destination", "file"}, {"Name", "none.log"}}},
    };
    const auto c = ruleCounters(output, rules);
    // The processed count of the destination becomes the matched number, and the written count of
    // its driver becomes the written one. The lookup throws if a rule has no entry, so rules
    // without counters need one too.
    EXPECT_EQ(c.at(1).matched, 14);
    EXPECT_EQ(c.at(1).written, 12);
    EXPECT_EQ(c.at(2).matched, 4);
    EXPECT_EQ(c.at(2).written, 0);  // its file not opened yet; the web block's 9 are not its
    EXPECT_EQ(c.at(13).matched, 3);
    EXPECT_EQ(c.at(13).written, 2);
    EXPECT_FALSE(c.at(4).matched);  // the shared console counts every rule's messages
    // The output has no line for this rule, so its counts are absent rather than 0. Rule 2 does
    // have a destination line, which is why its written count is a real 0.
    EXPECT_FALSE(c.at(5).matched);
    EXPECT_FALSE(c.at(5).written);
    EXPECT_EQ(destinationNameOf(rules[0]), "d_1_messages");
    EXPECT_EQ(destinationNameOf(rules[2]), "d_13");
    // A console rule has no destination of its own, so its name is empty.
    EXPECT_EQ(destinationNameOf(rules[3]), "");
}

// A stand-in of the daemon: a stream socket that copies what a rule takes
// into the rule's file, or, given a port, sends it there over UDP on loopback.
class ProbeDaemon {
public:
    // The socket is bound and listening before the thread starts, so a probe can connect as soon
    // as the constructor returns, even if the thread has not yet reached accept.
    ProbeDaemon(const std::string &socketPath, const std::string &file, bool deliver, int udpPort = 0) {
        fd_.reset(socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The path field of a Unix socket address is short and fixed in size; snprintf cuts a
        // longer path and still ends it with a null.
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
        // Closing a Unix socket leaves its file behind. The daemons in this test follow each other
        // on one path, and bind would fail on the file of the one before.
        unlink(socketPath.c_str());
        EXPECT_EQ(bind(fd_.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        listen(fd_.get(), 1);
        // The file name and the settings are copied, since the constructor's arguments may be gone
        // while the thread runs. The object itself is captured by pointer and must stay where it
        // is.
        thread_ = std::thread([this, file, deliver, udpPort] {
            const slsys::Fd c(accept(fd_.get(), nullptr, nullptr));
            char buf[2048];
            // One connection and one read are all that is served. A failed accept or read leaves
            // the received text empty.
            const ssize_t n = !c ? 0 : read(c.get(), buf, sizeof buf);
            received = std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
            // The stream is a temporary, so the line is flushed and the file closed at the end of
            // this statement.
            if (deliver && udpPort == 0) std::ofstream(file, std::ios::app) << received;
            if (deliver && udpPort != 0) {
                const slsys::Fd u(socket(AF_INET, SOCK_DGRAM, 0));
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(static_cast<uint16_t>(udpPort));
                sendto(u.get(), received.data(), received.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            }
        });
    }
    // The thread waits in accept until somebody connects, so a daemon that no probe reaches would
    // block here for good.
    ~ProbeDaemon() { thread_.join(); }
    // The thread fills this before it delivers anything, so it is set by the time the line can be
    // seen in the file.
    std::string received;

private:
    slsys::Fd fd_;
    std::thread thread_;
};

TEST(WebProbe, SendsWhatTheRuleTakesAndLooksForIt) {
    const std::string dir = slhosttest::scratchDir();
    // The list runs from the least to the most severe, the reverse of syslog's numbers: err is at
    // index 4 and has severity 7 - 4 = 3.
    const std::vector<std::string> levels = {"debug", "info", "notice", "warn", "err", "crit", "alert", "emerg"};
    ProbePaths paths;
    paths.userSocket = dir + "/log";
    // Location and Name together give the file to look in. Source and Level give the priority that
    // the daemon should see: 1 * 8 + 3 = 11.
    const std::map<std::string, std::string> rule = {{"Level", "err"},   {"Source", "user"},  {"Destination", "file"},
                                                     {"Location", dir + "/"}, {"Name", "r.log"}, {"FilterText", "needle x"}};
    {
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", true);
        const ProbeResult r = probeRule(7, rule, levels, paths, std::chrono::seconds(5));
        EXPECT_TRUE(r.sent);
        EXPECT_TRUE(r.checked);
        EXPECT_TRUE(r.arrived) << r.message;
        EXPECT_EQ(r.where, dir + "/r.log");
        // The text carries the rule's number and its filter text; without the latter, the rule's
        // own filter would not take the message.
        EXPECT_NE(r.text.find("for rule 7 needle x"), std::string::npos) << r.text;
        // user.err: facility 1, severity 3.
        EXPECT_EQ(daemon.received.rfind("<11>slhost-test: " + r.text + "\n", 0), 0u) << daemon.received;
    }
    {
        // This daemon takes the line but writes nothing. The file still holds the line from the
        // block above, so the result also shows that an older test message does not count as an
        // arrival.
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", false);
        const ProbeResult r = probeRule(7, rule, levels, paths, std::chrono::milliseconds(300));
        EXPECT_TRUE(r.sent);
        EXPECT_FALSE(r.arrived);
        EXPECT_NE(r.message.find("did not arrive in " + dir + "/r.log"), std::string::npos) << r.message;
    }
    // A remote rule: read back only on this machine, on a port nobody holds.
    std::map<std::string, std::string> remote = rule;
    remote["Destination"] = "remote";
    remote["RemoteHost"] = "192.0.2.10";
    remote["RemotePort"] = "514";
    {
        // The message still goes to the local socket, but its arrival on another host cannot be
        // seen from here, so the probe reports it as sent and not checked.
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", false);
        const ProbeResult r = probeRule(8, remote, levels, paths);
        EXPECT_TRUE(r.sent);
        EXPECT_FALSE(r.checked);
        EXPECT_NE(r.message.find("other than this machine"), std::string::npos) << r.message;
    }
    slsys::Fd held(socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is 0, so the kernel picks a free one, and getsockname then tells
    // which. The socket stays open to keep that port taken for the next probe.
    ASSERT_EQ(bind(held.get(), reinterpret_cast<sockaddr *>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(getsockname(held.get(), reinterpret_cast<sockaddr *>(&any), &length), 0);
    const int port = ntohs(any.sin_port);
    remote["RemoteHost"] = "127.0.0.1";
    remote["RemotePort"] = std::to_string(port);
    {
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", true, port);
        const ProbeResult r = probeRule(8, remote, levels, paths);
        // With the port taken, the probe cannot listen there itself. It says so instead of
        // reporting a message that did not arrive.
        EXPECT_FALSE(r.checked);
        EXPECT_NE(r.message.find("has a listener of its own"), std::string::npos) << r.message;
    }
    held.reset();  // the port is free now: the probe listens there itself
    {
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", true, port);
        const ProbeResult r = probeRule(8, remote, levels, paths);
        EXPECT_TRUE(r.checked);
        EXPECT_TRUE(r.arrived) << r.message;
        EXPECT_EQ(r.message.rfind("arrived at 127.0.0.1:" + std::to_string(port), 0), 0u) << r.message;
    }
    {
        ProbeDaemon daemon(paths.userSocket, dir + "/r.log", false, port);
        const ProbeResult r = probeRule(8, remote, levels, paths, std::chrono::milliseconds(300));
        // Checked without arrived means that the probe did listen and nothing came, which is
        // different from not being able to look.
        EXPECT_TRUE(r.checked);
        EXPECT_FALSE(r.arrived);
    }
    std::map<std::string, std::string> badLevel = rule;
    badLevel["Level"] = "loud";
    // The level is not in the list, so there is no priority to send with. No daemon is started
    // here, as its destructor would wait for a connection that does not come.
    EXPECT_FALSE(probeRule(9, badLevel, levels, paths).sent);
}

}  // namespace
