// slhost serve in its sandbox with Debian's syslog-ng as the daemon: every
// request through the command line, delivery checked after each, and nothing
// written outside the sandbox. Skips where namespaces or syslog-ng are missing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sandbox.h"
#include "scratch_dir.h"
#include "sl_paths.h"

namespace {

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program started with its output in files; waited for or killed at the end.
class Program {
public:
    Program(const std::vector<std::string> &argv, const std::string &out, const std::string &err) {
        pid_ = fork();
        if (pid_ == 0) {
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // A test that failed half-way ends its programs with SIGTERM first: the
    // service passes it on into its sandbox, while SIGKILL would leave the
    // sandbox's processes behind.
    ~Program() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        for (int i = 0; i < 250 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == 0) return true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
        }
        return code_;
    }

private:
    pid_t pid_ = -1;
    int code_ = -1;
};

struct ClientRun {
    int code;
    std::string out;
    std::string err;
};

// The first arguments of the processes below root (by parent links in /proc)
// whose first argument's last component is name, sorted.
std::vector<std::string> descendantsNamed(pid_t root, const std::string &name) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, std::string> argv0;
    DIR *proc = opendir("/proc");
    while (const dirent *e = proc != nullptr ? readdir(proc) : nullptr) {
        const pid_t pid = static_cast<pid_t>(atol(e->d_name));
        if (pid <= 0) continue;
        const std::string stat = slurp("/proc/" + std::string(e->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state;
        long ppid;
        rest >> state >> ppid;
        if (state == 'Z') continue;
        parent[pid] = static_cast<pid_t>(ppid);
        std::string cmd = slurp("/proc/" + std::string(e->d_name) + "/cmdline");
        cmd = cmd.substr(0, cmd.find('\0'));
        argv0[pid] = cmd;
    }
    if (proc != nullptr) closedir(proc);
    std::vector<std::string> out;
    for (const auto &p : parent) {
        const std::string &cmd = argv0[p.first];
        const size_t slash = cmd.rfind('/');
        if (cmd.substr(slash == std::string::npos ? 0 : slash + 1) != name) continue;
        for (pid_t up = p.second; up > 1; up = parent.count(up) != 0 ? parent[up] : 0) {
            if (up == root) {
                out.push_back(cmd);
                break;
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct HostFile {
    bool exists = false;
    ino_t inode = 0;
    timespec mtime{};
};

HostFile hostFile(const char *path) {
    struct stat st{};
    if (lstat(path, &st) != 0) return {};
    return {true, st.st_ino, st.st_mtim};
}

class Sandboxed : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = sandbox::unavailableReason();
        if (!why.empty()) GTEST_SKIP() << "no sandbox here: " << why;
        if (access("/usr/sbin/syslog-ng", X_OK) != 0) GTEST_SKIP() << "no /usr/sbin/syslog-ng (syslog-ng-core)";
        dir = slhosttest::scratchDir();
        state = dir + "/s";  // short: socket paths have a length limit
        layout = std::make_unique<sandbox::Layout>(state + "/sandbox");
    }

    ClientRun slhost(std::vector<std::string> args) {
        args.insert(args.begin(), {SLHOST_TEST_BINARY, "--state-dir", state});
        Program p(args, dir + "/client.out", dir + "/client.err");
        const int code = p.wait();
        return {code, slurp(dir + "/client.out"), slurp(dir + "/client.err")};
    }

    void logger(const std::string &level, const std::string &text) {
        Program p({"/usr/bin/logger", "-u", layout->logSocket(), "-p", "user." + level, "-t", "demo", text},
                  dir + "/logger.out", dir + "/logger.err");
        ASSERT_EQ(p.wait(), 0) << slurp(dir + "/logger.err");
    }

    std::string varLog(const std::string &name) { return slurp(layout->hostPath("/var/log/" + name)); }
    bool arrives(const std::string &file, const std::string &text) {
        return waitFor([&] { return holds(varLog(file), text); });
    }

    std::string dir;
    std::string state;
    std::unique_ptr<sandbox::Layout> layout;
};

// Every request delivers as the rules say, and nothing leaves the sandbox.
TEST_F(Sandboxed, Delivers) {
    const HostFile devLogBefore = hostFile("/dev/log");
    const bool optBrevokBefore = hostFile("/opt/brevok").exists;

    auto service = std::make_unique<Program>(
        std::vector<std::string>{SLHOST_TEST_BINARY, "--state-dir", state, "serve"}, dir + "/serve.out",
        dir + "/serve.err");
    ASSERT_TRUE(waitFor([&] { return access((state + "/run/socket").c_str(), F_OK) == 0 || !service->running(); }))
        << slurp(dir + "/serve.err");
    ASSERT_TRUE(service->running()) << slurp(dir + "/serve.err");
    EXPECT_TRUE(holds(slurp(dir + "/serve.out"), "slhost: sandbox " + state + "/sandbox")) << slurp(dir + "/serve.out");
    const std::string conf = layout->hostPath(sl::kConfPath);

    // init: the module's file in the sandbox's /opt, the daemon running there.
    ClientRun r = slhost({"init"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(slurp(conf), "#>>1>>")) << slurp(conf);
    // The module started the stand-in by its name; the stand-in runs Debian's daemon.
    EXPECT_EQ(descendantsNamed(service->pid(), "syslog-ng"),
              (std::vector<std::string>{"/usr/sbin/syslog-ng", "syslog-ng"}));

    // add: a warning reaches the new rule's file, an info before it does not.
    r = slhost({"add", "Name=e2e.log", "Level=warn", "Source=user"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out, "added rule 2 (status 0)\ndaemon: reload applied\n");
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
        const int fd = open(layout->kmsg().c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0) << strerror(errno);
        const std::string line = "<4>e2e: kernel stand-in line\n";
        ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fd);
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
        EXPECT_TRUE(holds(slurp(conf), "/tmp/2_1.sock")) << slurp(conf);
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
    EXPECT_TRUE(waitFor([&] { return !holds(slurp(conf), "2_1.sock"); })) << slurp(conf);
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
    EXPECT_TRUE(waitFor([&] { return !holds(slurp(conf), "2_2.sock"); })) << slurp(conf);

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
    EXPECT_NE(access(conf.c_str(), F_OK), 0);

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
