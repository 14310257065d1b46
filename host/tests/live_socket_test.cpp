// The live views of the service's socket and of the page are one kind of
// socket, made by one owner: one cap counts both, each is its user's only,
// and each ends with "Del" and its socket gone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "live_socket.h"
#include "live_view.h"
#include "module_gate.h"
#include "scripted_handler.h"
#include "web/gate_feed.h"

namespace {

class LiveSocketsTest : public slhosttest::ScriptedHandler {
protected:
    LiveSocketsTest() : gate(handler) {
        *scripted<char>("scriptedBlockPath") = '\0';
        mkdir(socketDir.c_str(), 0700);
    }
    // A viewer on the service's socket; the view is refused when reply is set.
    std::optional<slhost::LiveViews::Refusal> viewOnSocket(slhost::LiveViews &views) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        viewers.emplace_back(sv[0]);
        return views.open(slhost::Fd(sv[1]), {"live", "1"});
    }
    static mode_t modeOf(const std::string &path) {
        struct stat st{};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    std::string socketDir = dir + "/s";
    slhost::ModuleGate gate;
    std::vector<slhost::Fd> viewers;
};

TEST_F(LiveSocketsTest, TheSocketsViewsAndThePagesCountAgainstOneCap) {
    slhost::LiveSockets sockets(gate, socketDir);
    slhost::LiveViews views(sockets);
    slhost::web::GateFeeds feeds(sockets);
    std::vector<std::unique_ptr<slhost::web::LiveFeed>> pageViews;
    for (int i = 0; i < 2; ++i) {
        slhost::web::FeedOpened page = feeds.open(1);
        ASSERT_TRUE(page.feed) << page.message;
        pageViews.push_back(std::move(page.feed));
        ASSERT_FALSE(viewOnSocket(views)) << i;
    }
    ASSERT_EQ(slhost::kMaxLiveViews, 4u);
    EXPECT_EQ(sockets.count(), 4u);
    EXPECT_EQ(views.count(), 2u);
    std::set<int> connections;
    for (const slhost::LiveViewInfo &v : sockets.info()) {
        connections.insert(v.connection);
        EXPECT_EQ(v.socket, slhost::liveSocketPath(socketDir, 1, v.connection));
        EXPECT_EQ(modeOf(v.socket), 0600u) << v.socket;  // only its user feeds a view
    }
    EXPECT_EQ(connections, (std::set<int>{1, 2, 3, 4}));

    // Full, whichever asks: the same refusal.
    const std::string full = "live: 4 live views are open, the most this service keeps at a time (4); end one first";
    const std::string notifiedBefore = notified;
    std::optional<slhost::LiveViews::Refusal> refused = viewOnSocket(views);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reply.err, full + "\n");
    const slhost::web::FeedOpened page = feeds.open(1);
    EXPECT_FALSE(page.feed);
    EXPECT_EQ(page.status, 503);
    EXPECT_EQ(page.message, full);
    EXPECT_EQ(notified, notifiedBefore);  // the module was not asked

    // A page's view ends: its block and socket go, and its place is free for the socket's.
    const std::string first = slhost::liveSocketPath(socketDir, 1, 1);
    pageViews.front().reset();
    EXPECT_STREQ(notified, "99:Objname=Device.DeviceInfo.VendorLogFile.1.;ConnInstance=1;Action=Del;");
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(sockets.count(), 3u);
    EXPECT_FALSE(viewOnSocket(views));
    EXPECT_EQ(sockets.count(), 4u);
    views.endAll();
    pageViews.clear();
    EXPECT_EQ(sockets.count(), 0u);
    EXPECT_TRUE(sockets.info().empty());
}

// A view of a rule that is not there, as the page hears it: no socket, no Add.
TEST_F(LiveSocketsTest, ARuleThatIsNotThereGetsNoSocket) {
    slhost::LiveSockets sockets(gate, socketDir);
    slhost::web::GateFeeds feeds(sockets);
    const std::string notifiedBefore = notified;
    const slhost::web::FeedOpened page = feeds.open(7);
    EXPECT_FALSE(page.feed);
    EXPECT_EQ(page.status, 400);
    EXPECT_EQ(page.message, "live: no rule 7");
    EXPECT_EQ(notified, notifiedBefore);
    EXPECT_EQ(sockets.count(), 0u);
    EXPECT_NE(access(slhost::liveSocketPath(socketDir, 7, 1).c_str(), F_OK), 0);
}

}  // namespace
