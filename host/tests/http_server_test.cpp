// The page's transport alone: a resting event stream whose client hangs up
// is let go without waiting for anything to write, so its place comes free.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "web/http_server.h"
#include "web_load.h"

namespace {

using namespace slhost::web;

// A stream that never has anything to say, and tells when it is let go.
class Silent : public StreamBody {
public:
    explicit Silent(std::atomic<int> &released) : released_(released) {}
    ~Silent() override { ++released_; }
    void listen(std::function<void()>) override {}
    std::string next(bool &) override { return ""; }

private:
    std::atomic<int> &released_;
};

TEST(HttpServerStreams, AStreamWhoseClientHungUpIsLetGoWithoutAWrite) {
    std::atomic<int> released{0};
    HttpOptions o;
    o.wakeStreams = std::chrono::hours(1);  // no probe writes in this test's time
    o.admit = [](const HttpRequest &) { return Admission{}; };
    o.handle = [&](const HttpRequest &) { return Handling{{}, nullptr, std::make_unique<Silent>(released)}; };
    HttpServer server(o);
    Listening failure;
    ASSERT_TRUE(server.bind("127.0.0.1", 0, &failure)) << failure.error;
    server.serve();
    for (int round = 1; round <= 3; ++round) {
        slsys::Fd fd = slhosttest::connectTo(server.port());
        const std::string req = "GET /s HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(send(fd.get(), req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
        char buf[512];
        pollfd p{fd.get(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ASSERT_GT(read(fd.get(), buf, sizeof buf), 0);  // the head: the stream rests
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(released, round - 1);
        fd.reset();
        // A liveness bound, far below the probe's hour.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (released < round && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(released, round) << "round " << round;
    }
    server.stop();
}

}  // namespace
