// Clients that send their request and then read nothing: the service writes
// to them without waiting, serves everyone else meanwhile, and drops them
// once they took nothing for a while; live views over the socket are capped.
// In the sandbox with Debian's syslog-ng.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <nlohmann/json.hpp>

#include "datamodel_store.h"
#include "outbox.h"
#include "protocol.h"
#include "rule_params.h"
#include "sandboxed_service.h"

namespace {

using namespace slhosttest;

slsys::Fd connectTo(const std::string &path) {
    slsys::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) fd.reset();
    return fd;
}

// What a client still gets before the service ends its connection; -1 when
// the connection was still open after the limit.
long bytesUntilEnd(int fd, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    long total = 0;
    char buf[65536];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return total;
        total += got;
    }
    return -1;
}

class Stalled : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        // A database whose list takes far more than a socket holds.
        mkdir(state.c_str(), 0700);
        {
            slhost::DataModelStore store(dbFile());
            slhost::Transaction tx(store);
            for (int n = 2; n <= kRules; ++n) {
                std::map<uint16_t, std::string> values;
                for (const slhost::RuleParam &p : slhost::ruleParams()) values[p.id] = slhost::defaultValueOf(p.id);
                values[5] = "r" + std::to_string(n) + ".log";
                values[slhost::kFilterTextId] = std::string(1000, 'f');
                store.putRule(n, values);
            }
            tx.commit();
        }
        ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
        ASSERT_EQ(slhost({"init"}).code, 0);
    }
    static constexpr int kRules = 400;
};

TEST_F(Stalled, TwentyClientsThatNeverReadHoldNobodyUp) {
    const ClientRun whole = slhost({"list", "--json"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    ASSERT_GT(whole.out.size(), 400000u);

    std::vector<slsys::Fd> idle;
    const std::string request = slhost::encodeMessage({"list", "--json"});
    for (int i = 0; i < 20; ++i) {
        slsys::Fd fd = connectTo(socket());
        ASSERT_TRUE(fd) << i;
        const int small = 1024;
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_EQ(write(fd.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
        idle.push_back(std::move(fd));
    }
    // Two viewers that read nothing either.
    std::vector<slsys::Fd> viewers;
    const std::string live = slhost::encodeMessage({"live", "1"});
    for (int i = 0; i < 2; ++i) {
        slsys::Fd fd = connectTo(socket());
        ASSERT_TRUE(fd);
        ASSERT_EQ(write(fd.get(), live.data(), live.size()), static_cast<ssize_t>(live.size()));
        viewers.push_back(std::move(fd));
    }
    logger("err", std::string(800, 'l'));

    // Everyone else is served meanwhile: a liveness check with a generous
    // limit (one stalled client used to hold the service for 5 s, twenty
    // for 100 s).
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 3; ++round) {
        ClientRun r = slhost({"status"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(holds(r.out, "live views:\n  rule 1 connection")) << r.out;
        r = slhost({"list", "--json"});
        EXPECT_EQ(r.code, 0) << r.err;
        // Whole: every rule (their destinations' counters may have moved).
        const nlohmann::json rules = nlohmann::json::parse(r.out, nullptr, false);
        EXPECT_TRUE(rules.is_array() && rules.size() == static_cast<size_t>(kRules)) << r.out.substr(0, 200);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Those that read nothing are dropped, each with less than its answer.
    std::this_thread::sleep_until(start + slhost::kStallLimit + std::chrono::seconds(2));
    for (slsys::Fd &fd : idle) {
        const long got = bytesUntilEnd(fd.get(), std::chrono::seconds(20));
        EXPECT_GE(got, 0) << "a client that reads nothing was kept";
        EXPECT_LT(got, static_cast<long>(whole.out.size()));
    }
}

// A client that reads its answer slowly, but all the time, is not stalled:
// it takes the whole answer though that takes longer than the stall limit.
TEST_F(Stalled, AClientThatReadsSlowlyButSteadilyGetsItsWholeAnswer) {
    const ClientRun whole = slhost({"list", "--json"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    slsys::Fd fd = connectTo(socket());
    ASSERT_TRUE(fd);
    const int small = 1024;
    setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = slhost::encodeMessage({"list", "--json"});
    ASSERT_EQ(write(fd.get(), request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // 2 KiB every 50 ms at most: the answer takes some 10 s to read, a
    // pause between two reads stays far below the limit.
    const auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    char buf[2048];
    while (got < whole.out.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pollfd p{fd.get(), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) continue;
        const ssize_t n = recv(fd.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(got, whole.out.size()) << "dropped after " << got << " bytes";
    EXPECT_GT(took, slhost::kStallLimit) << "read faster than the test stands for";
}

TEST_F(Stalled, LiveViewsOverTheSocketAreCapped) {
    std::vector<std::unique_ptr<Program>> viewers;
    for (int i = 0; i < 4; ++i) {
        const std::string err = dir + "/live" + std::to_string(i) + ".err";
        viewers.push_back(std::make_unique<Program>(
            std::vector<std::string>{SLHOST_TEST_BINARY, "--state-dir", state, "live", "1"},
            dir + "/live" + std::to_string(i) + ".out", err));
        ASSERT_TRUE(waitFor([&] { return holds(slurp(err), "live view of rule 1") || !viewers.back()->running(); }))
            << slurp(err);
    }
    ClientRun r = slhost({"live", "1", "--timeout", "5"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "slhost: live: 4 live views are open, the most this service keeps at a time (4); end one first\n");
    kill(viewers.front()->pid(), SIGINT);
    EXPECT_EQ(viewers.front()->wait(), 0);
    r = slhost({"live", "1", "--timeout", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
