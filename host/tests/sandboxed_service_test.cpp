// slhost serve in its sandbox with Debian's syslog-ng as the daemon: every
// request through the command line, delivery checked after each, and nothing
// written outside the sandbox. Skips where namespaces or syslog-ng are missing.
#include "sandboxed_service.h"

namespace {

using namespace slhosttest;

// Every request delivers as the rules say, and nothing leaves the sandbox.
TEST_F(Sandboxed, Delivers) {
    const HostFile devLogBefore = hostFile("/dev/log");
    const bool optBrevokBefore = hostFile("/opt/brevok").exists;

    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    EXPECT_TRUE(holds(slurp(dir + "/serve.out"), "slhost: sandbox " + state + "/sandbox")) << slurp(dir + "/serve.out");
    const std::string confFile = conf();

    // init: the module's file in the sandbox's /opt, the daemon running there.
    ClientRun r = slhost({"init"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(slurp(confFile), "#>>1>>")) << slurp(confFile);
    // The module started the stand-in by its name; the stand-in runs Debian's daemon.
    EXPECT_EQ(descendantsNamed(service->pid(), "syslog-ng"),
              (std::vector<std::string>{"/usr/sbin/syslog-ng", "syslog-ng"}));

    // add: a warning reaches the new rule's file, an info before it does not.
    r = slhost({"add", "Name=e2e.log", "Level=warn", "Source=user"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out,
              "added rule 2 (status 0)\ndaemon: reload applied\ndestination /var/log/e2e.log: not yet used (the daemon "
              "opens the file with its first message)\n");
    logger("info", "before-set info");
    logger("warning", "first warning");
    ASSERT_TRUE(arrives("e2e.log", "first warning")) << varLog("e2e.log");
    EXPECT_FALSE(holds(varLog("e2e.log"), "before-set info"));
    EXPECT_TRUE(arrives("messages", "before-set info"));

    // set: the new level applies from the answer on.
    r = slhost({"set", "2", "Level=info"});
    ASSERT_EQ(r.code, 0) << r.err;
    logger("info", "after-set info");
    EXPECT_TRUE(arrives("e2e.log", "after-set info")) << varLog("e2e.log");

    // The kernel log the daemon reads is the sandbox's stand-in.
    {
        const slsys::Fd fd(open(layout->kmsg().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(fd) << strerror(errno);
        const std::string line = "<4>e2e: kernel stand-in line\n";
        ASSERT_EQ(write(fd.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    EXPECT_TRUE(arrives("messages", "e2e: kernel stand-in line")) << varLog("messages");

    // live: a missing rule is one line and a failure; a viewer of rule 2 gets
    // the next message, and once it ended its socket and block are gone.
    r = slhost({"live", "9"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "slhost: live: no rule 9\n");
    {
        Program viewer({SLHOST_TEST_BINARY, "--state-dir", state, "live", "2", "--count", "1", "--timeout", "20"},
                       dir + "/live.out", dir + "/live.err");
        ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/live.err"), "live view of rule 2") || !viewer.running(); }))
            << slurp(dir + "/live.err");
        EXPECT_TRUE(holds(slurp(confFile), "/tmp/2_1.sock")) << slurp(confFile);
        EXPECT_TRUE(access(layout->hostPath("/tmp/2_1.sock").c_str(), F_OK) == 0);
        // The service still answers while the view runs.
        EXPECT_EQ(slhost({"list"}).code, 0);
        logger("err", "seen live");
        EXPECT_EQ(viewer.wait(), 0) << slurp(dir + "/live.err");
        const std::string got = slurp(dir + "/live.out");
        EXPECT_TRUE(holds(got, "seen live")) << got;
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
    }
    ASSERT_TRUE(waitFor([&] { return access(layout->hostPath("/tmp/2_1.sock").c_str(), F_OK) != 0; }));
    EXPECT_TRUE(waitFor([&] { return !holds(slurp(confFile), "2_1.sock"); })) << slurp(confFile);
    logger("err", "after the view");
    EXPECT_TRUE(arrives("e2e.log", "after the view"));
    EXPECT_FALSE(holds(slurp(dir + "/live.out"), "after the view"));

    // A second viewer gets a connection of its own; Ctrl-C ends it with exit 0.
    {
        Program viewer({SLHOST_TEST_BINARY, "--state-dir", state, "live", "2"}, dir + "/live2.out",
                       dir + "/live2.err");
        ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/live2.err"), "on connection 2"); }))
            << slurp(dir + "/live2.err");
        kill(viewer.pid(), SIGINT);
        EXPECT_EQ(viewer.wait(), 0);
    }
    EXPECT_TRUE(waitFor([&] { return !holds(slurp(confFile), "2_2.sock"); })) << slurp(confFile);

    // del: the rule's file takes nothing more, the protected rule still does.
    r = slhost({"del", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    logger("err", "after del");
    EXPECT_TRUE(arrives("messages", "after del"));
    EXPECT_FALSE(holds(varLog("e2e.log"), "after del"));

    // stop: no daemon, no file.
    r = slhost({"stop"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(waitFor([&] { return descendantsNamed(service->pid(), "syslog-ng").empty(); }));
    EXPECT_NE(access(confFile.c_str(), F_OK), 0);

    ASSERT_EQ(kill(service->pid(), SIGTERM), 0);
    EXPECT_EQ(service->wait(), 0) << slurp(dir + "/serve.err");

    const HostFile devLogAfter = hostFile("/dev/log");
    EXPECT_EQ(devLogAfter.exists, devLogBefore.exists);
    if (devLogBefore.exists) {
        EXPECT_EQ(devLogAfter.inode, devLogBefore.inode);
        EXPECT_EQ(devLogAfter.mtime.tv_sec, devLogBefore.mtime.tv_sec);
        EXPECT_EQ(devLogAfter.mtime.tv_nsec, devLogBefore.mtime.tv_nsec);
    }
    if (!optBrevokBefore) {
        EXPECT_FALSE(hostFile("/opt/brevok").exists);
    }
}

// A runtime directory that the sandbox's private /dev would hide cannot be
// reached by the clients outside: refused before anything starts.
TEST_F(Sandboxed, RefusesAHiddenRuntimeDir) {
    Program p({SLHOST_TEST_BINARY, "--state-dir", state, "--runtime-dir", "/dev/slhost-e2e-never", "serve"},
              dir + "/serve.out", dir + "/serve.err");
    EXPECT_EQ(p.wait(), 1);
    EXPECT_TRUE(holds(slurp(dir + "/serve.err"), "is in /dev, which is private inside the sandbox"))
        << slurp(dir + "/serve.err");
    EXPECT_NE(access("/dev/slhost-e2e-never", F_OK), 0);
}

}  // namespace

namespace {

using namespace slhosttest;

// A runtime directory that others could reach, or that is not one, is
// refused before anything starts, naming why.
TEST_F(Sandboxed, RefusesARuntimeDirOthersReach) {
    const std::string runtime = dir + "/rt";
    struct Case {
        const char *what;
        std::function<void()> make;
        const char *says;
    };
    const Case cases[] = {
        {"a file", [&] { std::ofstream(runtime) << "x"; }, " is not a directory"},
        {"open to others", [&] { mkdir(runtime.c_str(), 0755); chmod(runtime.c_str(), 0755); },
         " has mode 0755; only its user may reach it (0700)"},
        {"another user's", [&] { mkdir(runtime.c_str(), 0700); EXPECT_EQ(chown(runtime.c_str(), 65534, 65534), 0); },
         " belongs to another user"},
    };
    for (const Case &c : cases) {
        if (std::string(c.what) == "another user's") SL_NEED("root", geteuid() == 0 ? "" : "root (to give a directory away)");
        c.make();
        Program p({SLHOST_TEST_BINARY, "--state-dir", state, "--runtime-dir", runtime, "serve"}, dir + "/serve.out",
                  dir + "/serve.err");
        EXPECT_EQ(p.wait(), 1) << c.what;
        EXPECT_TRUE(holds(slurp(dir + "/serve.err"), runtime + c.says))
            << c.what << ": " << slurp(dir + "/serve.err");
        EXPECT_FALSE(hostFile((runtime + "/socket").c_str()).exists) << c.what;
        unlink(runtime.c_str());
        rmdir(runtime.c_str());
    }
}

// The module's console log, set by `slhost log`, reaches the service's
// standard output: in process, and from the target's module through its shim.
TEST_F(Sandboxed, ModuleConsoleLogReachesTheServiceOutput) {
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ClientRun r = slhost({"log", "7", "console"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = slhost({"init"});
    ASSERT_EQ(r.code, 0) << r.err;
    r = slhost({"del", "1"});
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_TRUE(waitFor([&] {
        return holds(slurp(dir + "/serve.out"), "[DEBUG] libsyslogng{sl_syslogng_setErrorResp, 487}:Generic Error Code == -252");
    })) << slurp(dir + "/serve.out");
}

mode_t modeOf(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// The state directory, the database and the live views' sockets are their
// user's only: no other user reads the rules or feeds a view forged lines.
// A state directory and database that others could reach are closed.
TEST_F(Sandboxed, StateIsItsUsersOnly) {
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    {
        slsys::Fd db(open(dbFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ASSERT_TRUE(db);
        fchmod(db.get(), 0644);
    }
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"init"}).code, 0);
    EXPECT_EQ(modeOf(state), 0700u);
    EXPECT_EQ(modeOf(dbFile()), 0600u);
    Program viewer({SLHOST_TEST_BINARY, "--state-dir", state, "live", "1"}, dir + "/live.out", dir + "/live.err");
    ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/live.err"), "live view of rule 1") || !viewer.running(); }))
        << slurp(dir + "/live.err");
    EXPECT_EQ(modeOf(layout->hostPath("/tmp/1_1.sock")), 0600u);
    kill(viewer.pid(), SIGINT);
    EXPECT_EQ(viewer.wait(), 0);
}

}  // namespace
