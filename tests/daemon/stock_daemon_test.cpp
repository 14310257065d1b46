// The stock-daemon stand-in: the adapted copy, reloads, its end, its name.
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "daemon_check.h"
#include "daemon_env.h"
#include "files.h"
#include "stock_daemon.h"
#include "syslogng.h"

namespace sldaemon {
namespace {

// Whole texts are compared, so a stray space or a lost line fails too. The clause goes together
// with the space before it, and a negative number counts: "x file_size_limit(-1024));" becomes
// "x);".
TEST(StockAdaptation, VersionLineFirstAndSizeLimitsRemovedOnly) {
    struct Case {
        const char *moduleFile;
        const char *adapted;
    } cases[] = {
        {"", "@version: 3.0\n"},
        {"options { sync(1); };\n", "@version: 3.0\noptions { sync(1); };\n"},
        {"destination d_1_m { file(\"/var/log/m\" template(\"$MSG\\n\") file_size_limit(102400)); };\n",
         "@version: 3.0\ndestination d_1_m { file(\"/var/log/m\" template(\"$MSG\\n\")); };\n"},
        {"x file_size_limit(-1024)); y file_size_limit(5));\n", "@version: 3.0\nx); y);\n"},
        // Not the clause the module writes: left for the daemon to judge.
        {"file_size_limit(7)\n", "@version: 3.0\nfile_size_limit(7)\n"},
        {" file_size_limit(abc)\n", "@version: 3.0\n file_size_limit(abc)\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(stockdaemon::adapt(c.moduleFile), c.adapted) << c.moduleFile;
    }
    // The limits come back as text, in the order they stand and with their sign.
    EXPECT_EQ(stockdaemon::droppedSizeLimits("a file_size_limit(1) b file_size_limit(-2)"),
              (std::vector<std::string>{"1", "-2"}));
}

constexpr char kConf[] = "/opt/brevok/etc/syslog-ng.conf";

// The filter lets through err and above only, so a test must send at one of those levels to see
// its line in path. The text in extra lands inside file(...) right after the template and brings
// its own leading space.
std::string fileRule(const std::string &path, const std::string &extra = "") {
    return "options { long_hostnames(off); sync(1); };\n"
           "source src { unix-stream(\"/dev/log\"); internal(); };\n"
           "destination d { file(\"" + path + "\" template(\"$PROGRAM:$LEVEL - $MSG\\n\")" + extra + "); };\n"
           "filter f_err { level (err .. emerg); };\n"
           "log {source(src); filter(f_err); destination(d); };\n";
}

// A harness that arms a periodic alarm (libFuzzer's -timeout does) keeps
// interrupting the wait for the check: the verdict is still the daemon's.
TEST(DaemonCheck, AnAlarmDuringTheWaitLeavesTheVerdictToTheDaemon) {
    const std::string file = workDir() + "/alarmed.conf";
    sltest::writeFile(file, fileRule(workDir() + "/alarmed.log"));
    struct sigaction quiet {};
    // An empty handler and not SIG_IGN: an ignored signal would interrupt nothing, and the default
    // action of SIGALRM would end the test process.
    quiet.sa_handler = [](int) {};  // no SA_RESTART: the wait returns EINTR
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &old), 0);
    // First expiry and interval are both 1000 microseconds, so the alarm comes about once a
    // millisecond for as long as the check lasts.
    const itimerval every{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const sltest::DaemonVerdict verdict = sltest::checkWithDaemon(file, workDir());
    const itimerval off{};
    // The timer stops before the old action comes back, since an alarm after that could end the
    // process. Both are undone ahead of the assertions on the verdict, because a failed ASSERT
    // leaves the test at once.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(verdict.available) << "no stock syslog-ng";
    EXPECT_TRUE(verdict.accepted) << verdict.output;
}

class StandIn : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        sltest::makeDirs("/opt/brevok/etc");
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // Starts the stand-in as the module would: by its bare name, from PATH.
    void start() {
        errPath_ = workDir() + "/stand-in.err";
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            freopen(errPath_.c_str(), "w", stderr);
            execlp("syslog-ng", "syslog-ng", "-f", kConf, static_cast<char *>(nullptr));
            // Reached only when the exec failed. _exit skips the exit handlers and the buffered
            // output that the child copied from the test process.
            _exit(127);
        }
    }
    // Folds both kinds of end into one number as a shell does: the exit status itself, or 128 plus
    // the signal, so SIGKILL (9) gives 137. Setting pid_ to -1 keeps TearDown from signalling a
    // number that may belong to another process by then.
    int waitEnd() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void startAndWaitReady() {
        start();
        ASSERT_TRUE(waitFor(daemonAccepting)) << daemonLog();
    }
    std::string standInErr() const { return contents(errPath_); }
    pid_t pid_ = -1;
    std::string errPath_;
};

TEST_F(StandIn, ReloadAppliesTheFileAsItWasWhenTheSignalCame) {
    sltest::writeFile(kConf, fileRule("/var/log/a.log"));
    startAndWaitReady();
    sendUser("err", "first", "to a");
    ASSERT_TRUE(waitFor([] { return countOf(contents("/var/log/a.log"), "to a") == 1; }));
    // Each change is followed at once by the signal: the daemon must apply
    // exactly that file, every time.
    for (int round = 0; round < 3; ++round) {
        const std::string target = "/var/log/r" + std::to_string(round) + ".log";
        sltest::writeFile(kConf, fileRule(target));
        // Counted before the signal: a reload that finished before the count would be included in
        // it, and the wait would never see the number grow.
        const size_t reloads = reloadsFinished();
        ASSERT_EQ(kill(pid_, SIGHUP), 0);
        ASSERT_TRUE(waitFor([&] { return reloadsFinished() > reloads; })) << daemonLog();
        EXPECT_EQ(contents(std::string(stockdaemon::kDefaultRunDir) + "/syslog-ng.conf"), stockdaemon::standInCopy(contents(kConf)));
        const std::string text = "round " + std::to_string(round);
        sendUser("err", "tag", text);
        EXPECT_TRUE(waitFor([&] { return countOf(contents(target), text) == 1; })) << target;
        // Checked once the text has reached the target, so its absence here means that the first
        // rule is gone, not that the message is still on its way.
        EXPECT_EQ(countOf(contents("/var/log/a.log"), text), 0u);
    }
}

// The module signals right after it starts the daemon when a change follows a
// startup at once: a hang-up before the daemon is ready must not end it, and
// the change it announces still applies.
TEST_F(StandIn, ReloadRightAfterTheStartWaitsForTheDaemon) {
    // A daemon that takes its time to start: a hang-up in that time would end it.
    const std::string slowDaemon = workDir() + "/slow-syslog-ng";
    // The shell's exec keeps the process id, so the slow script turns into the real daemon, and
    // "$@" hands on the arguments unchanged.
    sltest::writeFile(slowDaemon, std::string("#!/bin/sh\nsleep 1\nexec ") + stockdaemon::kDaemonPath +
                                      " \"$@\"\n");
    ASSERT_EQ(chmod(slowDaemon.c_str(), 0755), 0);
    // Set before the fork so that the child inherits it. Unsetting it after start touches only the
    // test process, whose later tests then get the usual daemon.
    setenv("SL_STOCK_DAEMON", slowDaemon.c_str(), 1);
    sltest::writeFile(kConf, fileRule("/var/log/a.log"));
    start();
    unsetenv("SL_STOCK_DAEMON");
    // The stand-in has taken over its signals once its copy is there.
    ASSERT_TRUE(waitFor([] { return sltest::fileExists(std::string(stockdaemon::kDefaultRunDir) + "/syslog-ng.conf"); }));
    // The copy was made while the file still named a.log, so a message in b.log shows that the
    // early hang-up was carried out and not dropped.
    sltest::writeFile(kConf, fileRule("/var/log/b.log"));
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    ASSERT_TRUE(waitFor([] { return reloadsFinished() >= 1; })) << daemonLog() << standInErr();
    sendUser("err", "tag", "after the early reload");
    EXPECT_TRUE(waitFor([] { return countOf(contents("/var/log/b.log"), "after the early reload") == 1; }))
        << daemonLog();
}

TEST_F(StandIn, KillNineOfTheStandInEndsTheDaemon) {
    sltest::writeFile(kConf, fileRule("/var/log/a.log"));
    startAndWaitReady();
    // Without one daemon here, the empty list awaited at the end would prove nothing.
    ASSERT_EQ(processesNamed(stockdaemon::kDaemonPath).size(), 1u);
    ASSERT_EQ(kill(pid_, SIGKILL), 0);
    EXPECT_EQ(waitEnd(), 128 + SIGKILL);
    EXPECT_TRUE(waitFor([] { return processesNamed(stockdaemon::kDaemonPath).empty(); }));
}

TEST_F(StandIn, ModuleLookupFindsTheStandInOnly) {
    sltest::writeFile(kConf, fileRule("/var/log/a.log"));
    startAndWaitReady();
    const std::vector<pid_t> daemons = processesNamed(stockdaemon::kDaemonPath);
    ASSERT_EQ(daemons.size(), 1u);
    EXPECT_EQ(processesNamed("syslog-ng"), std::vector<pid_t>{pid_});
    EXPECT_EQ(sl_syslogng_getRunningStatus("syslog-ng"), pid_);
}

TEST_F(StandIn, RefusedFileEndsItWithTheDaemonsOwnMessage) {
    sltest::writeFile(kConf, "source src { unix-stream(\"/dev/log\"); };\nnot a statement\n");
    // Plain start, because a refused file never gets as far as accepting messages.
    start();
    EXPECT_NE(waitEnd(), 0);
    EXPECT_NE(standInErr().find("Error parsing config"), std::string::npos) << standInErr();
    EXPECT_NE(daemonLog().find("Error parsing config"), std::string::npos) << daemonLog();
}

TEST_F(StandIn, BrokenFileOnReloadKeepsTheRunningRules) {
    sltest::writeFile(kConf, fileRule("/var/log/a.log"));
    startAndWaitReady();
    // The new target stands in front of the broken statement: a daemon that applied the part it
    // could parse would write to b.log, and the wait on a.log would fail.
    sltest::writeFile(kConf, fileRule("/var/log/b.log") + "log { nonsense");
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    ASSERT_TRUE(waitFor([] { return countOf(daemonLog(), "Error parsing") > 0; })) << daemonLog();
    sendUser("err", "tag", "still a");
    EXPECT_TRUE(waitFor([] { return countOf(contents("/var/log/a.log"), "still a") == 1; }));
    EXPECT_EQ(processesNamed(stockdaemon::kDaemonPath).size(), 1u);
}

TEST_F(StandIn, SizeLimitIsReportedAsNotEnforced) {
    sltest::writeFile(kConf, fileRule("/var/log/a.log", " file_size_limit(2048)"));
    startAndWaitReady();
    EXPECT_NE(standInErr().find("file_size_limit(2048) is not enforced"), std::string::npos) << standInErr();
}

}  // namespace
}  // namespace sldaemon
