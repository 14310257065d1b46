// With nothing changing, slhost's processes (the service with its module,
// and its sandbox's) write nothing for 60 s while the page is open and its
// polls run every 100 ms: no byte to the storage layer, no file of the state
// directory touched. The daemon's own lines and records are counted apart.
#include <gtest/gtest.h>

#include "idle_writes.h"
#include "sandboxed_service.h"
#include "web_load.h"

namespace slhosttest {
namespace {

constexpr auto kIdle = std::chrono::seconds(60);
constexpr auto kPoll = std::chrono::milliseconds(100);

class IdleWrites : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(serve({}, {"--http", "0"})) << slurp(dir + "/serve.err");
        const PageAddress page = pageAddressIn(slurp(dir + "/serve.out"));
        ASSERT_NE(page.port, 0) << slurp(dir + "/serve.out");
        port = page.port;
        const std::string &hostPort = page.hostPort;
        const std::string &token = page.token;
        owner = {"Host: " + hostPort, "Cookie: slhost_token=" + token, "X-Slhost-Token: " + token};
        ASSERT_EQ(slhost({"init"}).code, 0);
        ASSERT_EQ(slhost({"add", "Name=idle.log", "Level=info"}).code, 0);
        ASSERT_EQ(slhost({"add", "Destination=console", "Level=err"}).code, 0);
        logger("info", "the file is open before the quiet starts");
        ASSERT_TRUE(arrives("idle.log", "the file is open"));
    }
    int port = 0;
    std::vector<std::string> owner;
};

TEST_F(IdleWrites, NothingIsWrittenWhileThePageOnlyPolls) {
    // The page as a browser opens it: its files, its session, its feed of changes.
    for (const char *path : {"/", "/page.js", "/api/session", "/api/rules", "/api/status"}) {
        ASSERT_EQ(httpRequest(port, "GET", path, owner).status, 200) << path;
    }
    slsys::Fd events = connectTo(port);
    ASSERT_TRUE(events);
    std::string head = "GET /api/events HTTP/1.1\r\n";
    for (const std::string &h : owner) head += h + "\r\n";
    head += "\r\n";
    ASSERT_EQ(send(events.get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // what the opening wrote, if anything, is done

    const ProcessWrites before = processWrites(service->pid());
    Files filesBefore;
    listFiles(state, filesBefore);
    ASSERT_FALSE(filesBefore.empty());
    // The page's polls (its daemon state, its counters, and the rules it
    // shows), one every 100 ms instead of every few seconds.
    const char *const polls[] = {"/api/status", "/api/counters", "/api/rules"};
    size_t asked = 0, answered = 0;
    char drain[4096];
    for (const auto end = Clock::now() + kIdle; Clock::now() < end; ++asked) {
        answered += httpRequest(port, "GET", polls[asked % 3], owner).status == 200 ? 1 : 0;
        while (recv(events.get(), drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(kPoll);
    }
    const ProcessWrites after = processWrites(service->pid());
    Files filesAfter;
    listFiles(state, filesAfter);

    EXPECT_EQ(answered, asked);
    EXPECT_GT(asked, 100u);
    std::string programs;
    for (const auto &[pid, argv0] : after.seen) programs += std::to_string(pid) + " " + argv0 + "; ";
    EXPECT_EQ(after.slhost - before.slhost, 0u) << "bytes slhost's processes gave the storage layer: " << programs;
    const FileChanges changed = changedFiles(state, filesBefore, filesAfter);
    std::string named;
    for (const std::string &p : changed.service) named += p + "; ";
    EXPECT_TRUE(changed.service.empty()) << named;
    printf("idle %lld s, %zu polls: slhost's processes wrote %llu bytes, the daemon's %llu; %zu of the daemon's "
           "files changed, %zu others\n",
           static_cast<long long>(kIdle.count()), asked, after.slhost - before.slhost, after.daemon - before.daemon,
           changed.daemon.size(), changed.service.size());
}

}  // namespace
}  // namespace slhosttest
