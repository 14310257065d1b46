// Whether the daemon runs the module's file, with the real daemon in the
// sandbox: a hand edit without a reload, a refused reload, no daemon and a
// daemon started on another file each show in `status` (text and JSON) and
// in `drift`, and the file runs again once mended; a row of changes never
// shows a drift.
#include <nlohmann/json.hpp>
#include <sched.h>

#include "sandboxed_service.h"
#include "stock_daemon.h"

namespace {

using namespace slhosttest;

constexpr char kRunsFile[] = "running configuration: the daemon runs the file\n";
constexpr char kDrifted[] =
    "running configuration: the daemon runs another configuration than the file (changed since the last reload; "
    "`init` reloads it)\n";

class RunsTheFile : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
        ASSERT_EQ(slhost({"init"}).code, 0);
        ASSERT_EQ(slhost({"add", "Name=kept.log", "Level=warn"}).code, 0);
    }

    nlohmann::json driftJson() {
        const ClientRun r = slhost({"drift", "--json"});
        return nlohmann::json::parse(r.out, nullptr, false);
    }
    std::string state() {
        const nlohmann::json d = driftJson();
        return d.is_object() ? d.value("state", "") : "";
    }
    // Waits (bounded) until the check answers state; the status, text and
    // JSON, must then say it too.
    void shows(const std::string &want, const std::string &text) {
        ASSERT_TRUE(waitFor([&] { return state() == want; })) << "still " << driftJson().dump();
        const std::string status = slhost({"status"}).out;
        EXPECT_TRUE(holds(status, text)) << status;
        EXPECT_TRUE(want == "runs-file" || !holds(status, kRunsFile)) << status;
        const nlohmann::json json = nlohmann::json::parse(slhost({"status", "--json"}).out, nullptr, false);
        ASSERT_TRUE(json.is_object());
        EXPECT_EQ(json["daemon"]["drift"]["state"], want) << json["daemon"].dump();
    }
    void appendByHand(const std::string &line) {
        std::ofstream out(conf(), std::ios::app);
        out << line;
    }
    void removeByHand(const std::string &line) {
        std::string text = slurp(conf());
        const size_t at = text.find(line);
        ASSERT_NE(at, std::string::npos);
        text.erase(at, line.size());
        std::ofstream out(conf(), std::ios::trunc);
        out << text;
    }
    // The stand-in (what the module started as "syslog-ng"), as the host sees it; 0 for none.
    pid_t standIn() {
        const std::vector<pid_t> found = descendantPids(service->pid(), "syslog-ng");
        return found.empty() ? 0 : found.front();
    }
};

// The file edited by hand and no reload: the daemon runs what it read before.
TEST_F(RunsTheFile, AHandEditWithoutAReload) {
    shows("runs-file", kRunsFile);
    appendByHand("# a line by hand\n");
    shows("drift", kDrifted);
    EXPECT_TRUE(holds(slhost({"status"}).out, "  the stand-in's copy " + stockdaemon::kCopyPath +
                                                  " was made from another text than " + slhost::kConfPath +
                                                  " holds now\n"))
        << slhost({"status"}).out;
    EXPECT_EQ(driftJson()["mend"], "init");
    ASSERT_EQ(slhost({"init"}).code, 0);
    shows("runs-file", kRunsFile);
}

// A reload the daemon refused: it keeps its old configuration, and says
// itself that the file is not what it runs.
TEST_F(RunsTheFile, ARefusedReload) {
    appendByHand("log { nonsense\n");
    EXPECT_EQ(slhost({"set", "2", "Level=err"}).code, 3);
    shows("drift", kDrifted);
    EXPECT_TRUE(holds(slhost({"status"}).out,
                      "  the daemon's own check: Configuration file does not match active configuration\n"))
        << slhost({"status"}).out;
    removeByHand("log { nonsense\n");
    ASSERT_EQ(slhost({"init"}).code, 0);
    shows("runs-file", kRunsFile);
}

// No daemon: said so, never that it runs the file.
TEST_F(RunsTheFile, NoDaemon) {
    const pid_t running = standIn();
    ASSERT_GT(running, 0);
    ASSERT_EQ(kill(running, SIGKILL), 0);
    shows("not-running", "running configuration: no daemon runs, so none runs the file (`init` starts one)\n");
    ASSERT_EQ(slhost({"init"}).code, 0);
    shows("runs-file", kRunsFile);
}

// A daemon started by hand on another file, inside the sandbox: `init`
// would only make it reread that file; `stop` and `init` start it on the
// module's.
TEST_F(RunsTheFile, ADaemonStartedOnAnotherFile) {
    const pid_t running = standIn();
    const pid_t daemon = stockDaemon();
    ASSERT_GT(running, 0);
    ASSERT_GT(daemon, 0);
    char exe[4096] = {};
    ASSERT_GT(readlink(("/proc/" + std::to_string(running) + "/exe").c_str(), exe, sizeof exe - 1), 0);
    const std::string other = "/opt/brevok/etc/other.conf";
    {
        std::ofstream out(layout->hostPath(other));
        out << slurp(conf()) << "# another file\n";
    }
    // The namespaces of the sandbox, held open across the old daemon's end.
    const std::string ns = "/proc/" + std::to_string(daemon) + "/ns/";
    struct stat ours{}, theirs{};
    const bool ownUsers = stat("/proc/self/ns/user", &ours) == 0 && stat((ns + "user").c_str(), &theirs) == 0 &&
                          ours.st_ino != theirs.st_ino;
    const slsys::Fd users(ownUsers ? open((ns + "user").c_str(), O_RDONLY | O_CLOEXEC) : -1);
    const slsys::Fd mounts(open((ns + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
    const slsys::Fd pids(open((ns + "pid").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(mounts && pids);
    ASSERT_EQ(kill(running, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return standIn() == 0 && stockDaemon() == 0; }));
    slsys::Pipe told;
    ASSERT_TRUE(slsys::makePipe(&told));
    const pid_t child = fork();
    if (child == 0) {
        if ((ownUsers && setns(users.get(), CLONE_NEWUSER) != 0) || setns(mounts.get(), CLONE_NEWNS) != 0 ||
            setns(pids.get(), CLONE_NEWPID) != 0) {
            _exit(1);
        }
        // Its child is in the sandbox's PID namespace (the namespace's end
        // ends it); its pid as the host sees it goes to the test.
        const pid_t started = fork();
        if (started == 0) {
            setsid();
            // Its words where the test can read them.
            const int null = open("/dev/null", O_RDWR);
            const int said = open("/tmp/other-daemon.err", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(null, 0);
            dup2(said, 1);
            dup2(said, 2);
            execl(exe, "syslog-ng", "-f", other.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        _exit(write(told.write.get(), &started, sizeof started) == sizeof started ? 0 : 1);
    }
    told.write.reset();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pid_t started = 0;
    ASSERT_EQ(read(told.read.get(), &started, sizeof started), static_cast<ssize_t>(sizeof started));
    ASSERT_TRUE(waitFor([&] { return !descendantPids(started, "/usr/sbin/syslog-ng").empty(); }))
        << "no daemon started on " << other << ": " << slurp(layout->hostPath("/tmp/other-daemon.err"));
    shows("other-file",
          "running configuration: the daemon was started on another file than the module's (`stop` and then `init` "
          "start it on the file)\n");
    EXPECT_EQ(driftJson()["started_on"], other);
    // A reload rereads the other file.
    ASSERT_EQ(slhost({"init"}).code, 0);
    EXPECT_EQ(state(), "other-file");
    ASSERT_EQ(slhost({"stop"}).code, 0);
    ASSERT_EQ(slhost({"init"}).code, 0);
    shows("runs-file", kRunsFile);
}

// Changes in a row: each answer comes once the daemon took the file, so none
// leaves a moment of drift behind.
TEST_F(RunsTheFile, TwentyChangesInARowShowNoDrift) {
    const char *levels[] = {"err", "warn", "crit", "info"};
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        const ClientRun r = i % 5 == 4 ? slhost({"add", "Name=row" + std::to_string(i) + ".log"})
                                       : slhost({"set", "2", std::string("Level=") + levels[i % 4]});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(state(), "runs-file") << driftJson().dump();
    }
    EXPECT_TRUE(holds(slhost({"status"}).out, kRunsFile));
}

}  // namespace
