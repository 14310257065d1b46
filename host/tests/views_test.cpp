// The live views and the handler's undo over a scripted module: sockets in
// scratch space, a verdict the test gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "daemon_watch.h"
#include "datamodel_store.h"
#include "json.h"
#include "live_view.h"
#include "module_gate.h"
#include "protocol.h"
#include "request_handler.h"
#include "rule_params.h"
#include "scratch_dir.h"
#include "scripted_handler.h"
#include "stock_daemon.h"

namespace {

using slhost::jsonText;

// The handler over the scripted module, with a verdict the test gives.
class Views : public slhosttest::ScriptedHandler {
protected:
    Views() : gate(handler) {
        dbResult = scripted<int32_t>("scriptedDbResult");
        blockPath = scripted<char>("scriptedBlockPath");
        blockPath[0] = '\0';
        mkdir(sockets.c_str(), 0700);
    }
    // A connected pair: the client's end and the service's end.
    std::pair<slhost::Fd, slhost::Fd> pair() {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        return {slhost::Fd(sv[0]), slhost::Fd(sv[1])};
    }

    std::string sockets = dir + "/tmp";
    slhost::ModuleGate gate;
    int32_t *dbResult = nullptr;
    char *blockPath = nullptr;
};

// (Short names: the sockets' paths have a length limit.)
TEST_F(Views, PassAndEnd) {
    slhost::LiveViews views(gate, sockets);
    auto [client, served] = pair();
    views.open(std::move(served), {"live", "1"});
    slhost::Message raw;
    slhost::Reply reply;
    ASSERT_TRUE(slhost::readMessage(client.get(), raw));
    ASSERT_TRUE(slhost::decodeReply(raw, reply));
    EXPECT_EQ(reply.exitCode, 0) << reply.err;
    EXPECT_EQ(reply.json.value("action", ""), "Add") << jsonText(reply.json);
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=1;Action=Add;");
    ASSERT_EQ(views.count(), 1u);
    EXPECT_EQ(views.info().front().socket, sockets + "/1_1.sock");

    // A datagram from the daemon's web block reaches the viewer.
    const std::string path = sockets + "/1_1.sock";
    slhost::Fd daemon(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(sendto(daemon.get(), "<11>a line", 10, 0, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 10);
    std::vector<pollfd> fds;
    views.watch(fds);
    ASSERT_EQ(poll(fds.data(), fds.size(), 5000), 1);
    views.serve(fds, 0);
    ASSERT_TRUE(slhost::readMessage(client.get(), raw));
    EXPECT_EQ(raw, slhost::Message{"<11>a line"});

    // The viewer goes: "Del", the socket removed.
    client.reset();
    fds.clear();
    views.watch(fds);
    ASSERT_GE(poll(fds.data(), fds.size(), 5000), 1);
    views.serve(fds, 0);
    EXPECT_EQ(views.count(), 0u);
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=1;Action=Del;");
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Views, Refused) {
    slhost::LiveViews views(gate, sockets);
    struct Case {
        slhost::Message request;
        const char *state;
        int code;
        const char *says;
    } cases[] = {
        {{"live", "0"}, stockdaemon::kApplied, 1, "\"0\" is not a rule number (rules are numbered from 1)"},
        {{"live", "1000001"}, stockdaemon::kApplied, 1, "\"1000001\" is not a rule number"},
        {{"live", "+1"}, stockdaemon::kApplied, 1, "\"+1\" is not a rule number"},
        {{"live", "7"}, stockdaemon::kApplied, 1, "live: no rule 7"},
        {{"live", "1"}, stockdaemon::kRefused, 3, "the daemon did not take the live view's block: reload refused"},
    };
    for (const Case &c : cases) {
        daemonState = c.state;
        auto [client, served] = pair();
        const int servedFd = served.get();
        std::optional<slhost::LiveViews::Refusal> refused = views.open(std::move(served), c.request);
        ASSERT_TRUE(refused) << c.says;
        // The connection comes back for the caller to answer on.
        EXPECT_EQ(refused->client.get(), servedFd);
        const slhost::Reply &reply = refused->reply;
        EXPECT_EQ(reply.exitCode, c.code) << c.says;
        EXPECT_NE(reply.err.find(c.says), std::string::npos) << reply.err;
        EXPECT_EQ(views.count(), 0u);
    }
    // The refused view's block was taken back, its socket removed.
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=1;Action=Del;");
    EXPECT_NE(access((sockets + "/1_1.sock").c_str(), F_OK), 0);
}

// The service keeps as many views as the page; the next is refused with the
// cap named, and one can start again once a view ended.
TEST_F(Views, AtMostFourAtATime) {
    slhost::LiveViews views(gate, sockets);
    std::vector<slhost::Fd> viewers;
    for (size_t i = 0; i < slhost::kMaxLiveViews; ++i) {
        auto [client, served] = pair();
        ASSERT_FALSE(views.open(std::move(served), {"live", "1"})) << i;
        viewers.push_back(std::move(client));
    }
    EXPECT_EQ(views.count(), 4u);
    auto [client, served] = pair();
    std::optional<slhost::LiveViews::Refusal> refused = views.open(std::move(served), {"live", "1"});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reply.exitCode, 1);
    EXPECT_EQ(refused->reply.err,
              "live: 4 live views are open, the most this service keeps at a time (4); end one first\n");
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=4;Action=Add;");
    viewers.front().reset();
    std::vector<pollfd> fds;
    views.watch(fds);
    ASSERT_GE(poll(fds.data(), fds.size(), 5000), 1);
    views.serve(fds, 0);
    EXPECT_EQ(views.count(), 3u);
    auto [again, servedAgain] = pair();
    EXPECT_FALSE(views.open(std::move(servedAgain), {"live", "1"}));
    EXPECT_EQ(views.count(), 4u);
}

// A viewer that reads nothing costs the service only its queue: lines are
// sent without waiting; its view ends once the viewer took nothing for the
// stall limit, or at once when its queue would pass the bound, and its block
// and socket go with it.
TEST_F(Views, AViewerThatDoesNotReadIsDropped) {
    slhost::LiveViews views(gate, sockets);
    const std::string line(1000, 'x');
    struct Case {
        const char *what;
        size_t lines;  // sent at once; 0: sent for as long as the view lasts
        bool byStall;
    };
    const Case cases[] = {{"stalled with 300 kB waiting", 300, true}, {"flooded past the bound", 0, false}};
    int connection = 0;
    for (const Case &c : cases) {
        auto [client, served] = pair();
        const int small = 4096;
        setsockopt(served.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ASSERT_FALSE(views.open(std::move(served), {"live", "1"})) << c.what;
        const std::string path = sockets + "/1_" + std::to_string(++connection) + ".sock";
        struct stat st{};
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u);  // only its user feeds a view
        slhost::Fd daemon(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const auto start = std::chrono::steady_clock::now();
        size_t sent = 0;
        while (views.count() == 1 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
            while ((c.lines == 0 || sent < c.lines) &&
                   sendto(daemon.get(), line.data(), line.size(), 0, reinterpret_cast<sockaddr *>(&addr),
                          sizeof addr) == static_cast<ssize_t>(line.size())) {
                ++sent;
            }
            std::vector<pollfd> fds;
            views.watch(fds);
            poll(fds.data(), fds.size(), 100);
            const auto before = std::chrono::steady_clock::now();
            views.serve(fds, 0);
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1)) << c.what;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(views.count(), 0u) << c.what;
        EXPECT_GT(sent, 100u) << c.what;
        if (c.byStall) {
            EXPECT_GE(took, slhost::kStallLimit) << c.what;
        } else {
            EXPECT_LT(took, slhost::kStallLimit) << c.what;
        }
        EXPECT_STREQ(notified, ("99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=" +
                                std::to_string(connection) + ";Action=Del;")
                                   .c_str());
        EXPECT_NE(access(path.c_str(), F_OK), 0);
    }
}

// At the descriptor limit a view is refused for what it is: the refusal
// names the limit and never blames the daemon.
TEST_F(Views, AtTheDescriptorLimitTheRefusalNamesIt) {
    slhost::LiveViews views(gate, sockets);
    auto [client, served] = pair();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    int highest = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    rlimit tight = before;
    tight.rlim_cur = static_cast<rlim_t>(highest + 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The service at its limit, with three descriptors left.
    std::vector<slhost::Fd> filler;
    for (;;) {
        slhost::Fd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!fd) break;
        filler.push_back(std::move(fd));
    }
    for (int i = 0; i < 3 && !filler.empty(); ++i) filler.pop_back();
    const std::string notifiedBefore = notified;
    std::optional<slhost::LiveViews::Refusal> refused = views.open(std::move(served), {"live", "1"});
    filler.clear();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reply.err, "live: the service has too few file descriptors left for a view (its limit is " +
                                      std::to_string(highest + 16) + "); end a view or a client first\n");
    EXPECT_EQ(refused->reply.err.find("daemon"), std::string::npos);
    EXPECT_EQ(views.count(), 0u);
    EXPECT_EQ(notified, notifiedBefore);  // the module was not asked
}

TEST_F(Views, StaleSockets) {
    const auto bindAt = [](const std::string &path) {
        slhost::Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0) << path;
        return fd;
    };
    { slhost::Fd stale = bindAt(sockets + "/2_1.sock"); }  // closed: nobody reads it
    slhost::Fd live = bindAt(sockets + "/2_2.sock");
    { slhost::Fd other = bindAt(sockets + "/other.sock"); }
    std::ofstream(sockets + "/3_1.sock") << "a file, not a socket";
    EXPECT_EQ(slhost::removeStaleLiveSockets(sockets), std::vector<std::string>{sockets + "/2_1.sock"});
    for (const char *kept : {"/2_2.sock", "/other.sock", "/3_1.sock"}) {
        EXPECT_EQ(access((sockets + kept).c_str(), F_OK), 0) << kept;
    }
}

// A change the store cannot keep after the module took it: the inverse
// request takes it back, reading the rule the store never held.
TEST_F(Views, AChangeTheStoreCannotKeepIsUndone) {
    // The module takes the change, then the store's journal cannot be made.
    snprintf(blockPath, 1024, "%s", (dir + "/datamodel.db-journal").c_str());
    const slhost::Reply r = gate.run({"add", "Name=x.log"});
    blockPath[0] = '\0';
    rmdir((dir + "/datamodel.db-journal").c_str());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("database " + dir + "/datamodel.db: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the module's change was undone with the inverse request"), std::string::npos) << r.err;
    EXPECT_EQ(*operation, uint32_t{OBJ_OP_DEL});
    EXPECT_EQ(*dbResult, 0);  // the removal found the rule's values
    EXPECT_EQ(store.instances(), std::vector<int>{1});
    EXPECT_EQ(r.json.value("exit", -1), 1) << jsonText(r.json);
}

TEST_F(Views, AnswersOfTheModuleCarryTheirJson) {
    slhost::Reply r = gate.run({"add", "Name=x.log"});
    EXPECT_EQ(jsonText(r.json),
              "{\"command\":\"add\",\"exit\":0,\"status\":0,\"instance\":2,\"verdict\":{\"state\":\"applied\",\"words\":\"reload applied\"}}");
    daemonState = stockdaemon::kRefused;
    r = gate.run({"set", "2", "Level=err"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(jsonText(r.json).find("\"exit\":3,\"status\":0,\"instance\":2,\"verdict\":{\"state\":\"refused\""),
              std::string::npos)
        << jsonText(r.json);
    *status = SL_ERR_UNSUPPORTED_VALUE;
    r = gate.run({"set", "2", "Level=loud"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(jsonText(r.json).find("\"exit\":1,\"status\":-235,\"instance\":2,\"errors\":["), std::string::npos)
        << jsonText(r.json);
    *status = 0;
    r = gate.run({"list", "--json"});
    EXPECT_NE(jsonText(r.json).find("{\"instance\":2,\"Name\":\"x.log\",\"MaximumSize\":\"1024\""), std::string::npos) << jsonText(r.json);
}

}  // namespace
