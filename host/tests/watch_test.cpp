// The daemon watch: the verdict it takes after a mark, from a file the test
// writes, and what it says when there is none.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "daemon_watch.h"
#include "scratch_dir.h"
#include "stock_daemon.h"
#include "verdict.h"

namespace {

using stockdaemon::Verdict;

class Watch : public ::testing::Test {
protected:
    void write(long seq, const char *state) {
        Verdict v;
        v.seq = seq;
        v.state = state;
        v.reason = state;
        std::string error;
        ASSERT_TRUE(stockdaemon::writeVerdict(path, v, &error)) << error;
    }
    std::string dir = slhosttest::scratchDir();
    std::string path = dir + "/verdict";
    bool running = true;
    slhost::DaemonWatch watch{path, [this] { return running; }, std::chrono::milliseconds(0)};
};

TEST_F(Watch, TakesOnlyAVerdictNewerThanTheMark) {
    write(4, stockdaemon::kApplied);
    watch.mark();
    std::thread daemon([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        write(5, stockdaemon::kRefused);
    });
    const slhost::DaemonVerdict v = watch.await(std::chrono::seconds(20));
    daemon.join();
    EXPECT_EQ(v.state, stockdaemon::kRefused);
    EXPECT_FALSE(v.taken());
    EXPECT_EQ(watch.last().state, stockdaemon::kRefused);
}

TEST_F(Watch, NoDaemonIsNotRunningAndSilenceIsNoAnswer) {
    write(4, stockdaemon::kApplied);
    watch.mark();
    running = false;
    slhost::DaemonVerdict v = watch.await(std::chrono::seconds(20));
    EXPECT_EQ(v.state, slhost::kNotRunning);
    EXPECT_EQ(v.words(), "no daemon runs; nothing took the new file (init starts one)");
    running = true;
    v = watch.await(std::chrono::milliseconds(30));
    EXPECT_EQ(v.state, slhost::kNoAnswer);
    EXPECT_EQ(v.words(), "the daemon gave no verdict within 10 s");
    // A verdict written as the daemon went still counts.
    running = false;
    write(5, stockdaemon::kExited);
    EXPECT_EQ(watch.await(std::chrono::seconds(20)).state, stockdaemon::kExited);
}

// The daemon answered after the limit: the status takes its verdict up; a
// verdict older than the request never stands for it.
TEST_F(Watch, ALateVerdictIsTakenUpWhenItComes) {
    write(4, stockdaemon::kApplied);
    watch.mark();
    EXPECT_EQ(watch.await(std::chrono::milliseconds(30)).state, slhost::kNoAnswer);
    EXPECT_EQ(watch.last().state, slhost::kNoAnswer);
    write(5, stockdaemon::kRefused);
    EXPECT_EQ(watch.last().state, stockdaemon::kRefused);
    EXPECT_EQ(watch.last().reason, stockdaemon::kRefused);
    // Taken up once: a later file is the next request's.
    write(6, stockdaemon::kApplied);
    EXPECT_EQ(watch.last().state, stockdaemon::kRefused);
}

// A lookup that cannot tell whether a daemon runs blames none: the answer
// waits for a verdict and, without one, says it could not tell.
TEST_F(Watch, ALookupThatCannotTellBlamesNoDaemon) {
    slhost::DaemonWatch unsure{path, [] { return std::optional<bool>(); }, std::chrono::milliseconds(0)};
    write(4, stockdaemon::kApplied);
    unsure.mark();
    const slhost::DaemonVerdict v = unsure.await(std::chrono::milliseconds(50));
    EXPECT_EQ(v.state, slhost::kNoAnswer);
    EXPECT_EQ(v.words(), "the daemon gave no verdict within 10 s: cannot tell whether a daemon runs");
}

}  // namespace
