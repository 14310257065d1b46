// The process-library stand-in: starting programs without a shell, and
// signalling processes by program name. Every process signalled here is a
// child of this test, started under a name no other process can carry.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kelto.h"

namespace {

using namespace std::chrono_literals;

// A directory of this test's own under the build's scratch area; removed
// unless the test failed.
class ScratchDir {
public:
    ScratchDir() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string pattern = std::string(SL_TEST_SCRATCH) + "/" + info->test_suite_name() + "." +
                              info->name() + ".XXXXXX";
        mkdir(SL_TEST_SCRATCH, 0755);
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!path_.empty() && !info->result()->Failed()) removeTree(path_);
    }
    const std::string &path() const { return path_; }

    static std::set<std::string> entries(const std::string &dir) {
        std::set<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (const dirent *e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.insert(name);
            }
            closedir(d);
        }
        return names;
    }

private:
    static void removeTree(const std::string &path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) return;
        if (S_ISDIR(st.st_mode)) {
            for (const std::string &name : entries(path)) removeTree(path + "/" + name);
            rmdir(path.c_str());
        } else {
            unlink(path.c_str());
        }
    }
    std::string path_;
};

// The first argument of a process, as /proc shows it.
std::string firstArgument(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string arg;
    std::getline(in, arg, '\0');
    return arg;
}

// Waits up to timeout for pid to end; returns its wait status, or -1.
int waitEnd(pid_t pid, std::chrono::milliseconds timeout = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        int status = 0;
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0) return -1;
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return -1;
}

bool killedBy(int status, int sig) { return status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
bool exitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Children started by a test; whatever is still running at the end is
// killed and reaped.
class Children {
public:
    ~Children() {
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        for (int fd : fds_) close(fd);
    }

    struct Options {
        bool holdStdin = false;   // keep its standard input open and silent
        int *stdoutFd = nullptr;  // receives the read end of its standard output
        bool awaitImage = true;   // wait until the new image shows in /proc
    };

    // Runs program with the given arguments; args[0] is the name it runs under.
    pid_t start(const char *program, const std::vector<std::string> &args) {
        return start(program, args, Options());
    }
    pid_t start(const char *program, const std::vector<std::string> &args, const Options &opt) {
        int in[2] = {-1, -1};
        int out[2] = {-1, -1};
        if (opt.holdStdin && pipe(in) != 0) return -1;
        if (opt.stdoutFd != nullptr && pipe(out) != 0) return -1;
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            if (opt.holdStdin) dup2(in[0], STDIN_FILENO);
            if (opt.stdoutFd != nullptr) dup2(out[1], STDOUT_FILENO);
            execv(program, argv.data());
            _exit(127);
        }
        if (opt.holdStdin) {
            close(in[0]);
            fds_.push_back(in[1]);
        }
        if (opt.stdoutFd != nullptr) {
            close(out[1]);
            *opt.stdoutFd = out[0];
            fds_.push_back(out[0]);
        }
        if (pid < 0) return -1;
        pids_.push_back(pid);
        // Until exec, /proc shows this test's own command line.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (opt.awaitImage && firstArgument(pid) != args[0] &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        return pid;
    }

    void reaped(pid_t pid) {
        for (auto it = pids_.begin(); it != pids_.end(); ++it) {
            if (*it == pid) {
                pids_.erase(it);
                return;
            }
        }
    }

private:
    std::vector<pid_t> pids_;
    std::vector<int> fds_;
};

// Starts a program of this build under the name argv0. A cross build cannot
// exec its own programs directly (no binfmt_misc), so the emulator runs them;
// its -0 option hands the program argv0.
pid_t startBuilt(Children &children, const char *program, const std::string &argv0,
                 const Children::Options &opt) {
#ifdef SL_TARGET_EMULATOR
    std::vector<std::string> args;
    std::istringstream words(SL_TARGET_EMULATOR);
    for (std::string word; words >> word;) args.push_back(word);
    const std::string emulator = args.front();
    args.insert(args.end(), {"-0", argv0, program});
    return children.start(emulator.c_str(), args, opt);
#else
    return children.start(program, {argv0}, opt);
#endif
}

std::string uniqueName(const char *stem) { return std::string(stem) + std::to_string(getpid()); }

// Nothing left to reap: a failed start must not leave a zombie behind.
bool noChildrenLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

// ---- kelto_spawn ----------------------------------------------------------

struct SpawnCase {
    const char *label;
    std::string arguments;  // after the program; "@" stands for the case's directory
    std::set<std::string> files;
};

std::string withDir(std::string text, const std::string &dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size())) {
        text.replace(at, 1, dir);
    }
    return text;
}

TEST(KeltoSpawn, RunsTheProgramDirectlyWithBlankSeparatedArguments) {
    ScratchDir scratch;
    ASSERT_FALSE(scratch.path().empty());
    const SpawnCase cases[] = {
        {"semicolon", "@/x;y", {"x;y"}},
        {"pipe", "@/a|b", {"a|b"}},
        {"variable", "@/$HOME", {"$HOME"}},
        {"glob", "@/*", {"*"}},
        {"redirect", "@/c @/>d", {"c", ">d"}},
        {"quotes", "@/'q @/r'", {"'q", "r'"}},
        {"runs of blanks", "  @/m    @/n  ", {"m", "n"}},
    };
    int n = 0;
    for (const SpawnCase &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string dir = scratch.path() + "/" + std::to_string(n++);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        const std::string args = withDir(c.arguments, dir);
        const std::string command = "/usr/bin/touch " + args;
        int child = 0;
        ASSERT_EQ(kelto_spawn(command.c_str(), 0, &child), 0) << command;
        ASSERT_GT(child, 0);
        EXPECT_TRUE(exitedWith(waitEnd(child), 0)) << command;
        EXPECT_EQ(ScratchDir::entries(dir), c.files);
    }
}

TEST(KeltoSpawn, FindsABareProgramNameOnThePath) {
    ScratchDir scratch;
    const std::string command = "touch " + scratch.path() + "/bare";
    int child = 0;
    ASSERT_EQ(kelto_spawn(command.c_str(), 0, &child), 0);
    EXPECT_TRUE(exitedWith(waitEnd(child), 0));
    EXPECT_EQ(ScratchDir::entries(scratch.path()), (std::set<std::string>{"bare"}));
}

TEST(KeltoSpawn, ReturnsOnceStartedWithoutWaiting) {
    Children children;
    int child = 0;
    ASSERT_EQ(kelto_spawn("/bin/sleep 30", 0, &child), 0);
    ASSERT_GT(child, 0);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), 0) << "the program is still running";
    kill(child, SIGKILL);
    EXPECT_TRUE(killedBy(waitEnd(child), SIGKILL));
}

TEST(KeltoSpawn, FailsForWhatCannotBeExecuted) {
    ScratchDir scratch;
    const std::string plainFile = scratch.path() + "/not-executable";
    std::ofstream(plainFile) << "#!/bin/sh\nexit 0\n";
    chmod(plainFile.c_str(), 0644);
    const std::string cases[] = {
        "/nonexistent/kelto-no-such-program",
        "kelto-no-such-program-" + std::to_string(getpid()),
        plainFile,
        plainFile + " arg",
        scratch.path(),
        "",
        "   ",
    };
    for (const std::string &command : cases) {
        SCOPED_TRACE("'" + command + "'");
        int child = 0;
        EXPECT_NE(kelto_spawn(command.c_str(), 0, &child), 0);
        EXPECT_TRUE(noChildrenLeft());
    }
}

// ---- kelto_killAll ----------------------------------------------------------

TEST(KeltoKillAll, SignalsByTheFirstWordOfTheFirstArgument) {
    // Every name here ends in "-t", so the cut-off variant is no one's name.
    const std::string name = uniqueName("kelto-probe-") + "-t";
    Children children;
    struct Probe {
        std::string argv0;
        bool dies;
        pid_t pid;
    };
    std::vector<Probe> probes = {
        {name, true, 0},
        {name + " -f /opt/brevok/etc/syslog-ng.conf", true, 0},
        {" " + name, true, 0},  // leading blanks are no word
        {"/x/" + name, false, 0},
        {name + "x", false, 0},
        {name.substr(0, name.size() - 1), false, 0},
        {"KELTO-PROBE-" + std::to_string(getpid()) + "-T", false, 0},
    };
    for (Probe &p : probes) {
        p.pid = children.start("/bin/sleep", {p.argv0, "30"});
        ASSERT_GT(p.pid, 0);
        ASSERT_EQ(firstArgument(p.pid), p.argv0);
    }
    // The name as a later argument does not count: cat blocks on its input
    // before it would get to it.
    Children::Options heldInput;
    heldInput.holdStdin = true;
    const pid_t laterArg =
        children.start("/bin/cat", {uniqueName("kelto-other-"), "-", name}, heldInput);
    ASSERT_GT(laterArg, 0);

    EXPECT_EQ(kelto_killAll(name.c_str(), SIGTERM), 3);

    for (const Probe &p : probes) {
        if (!p.dies) continue;
        SCOPED_TRACE("'" + p.argv0 + "'");
        EXPECT_TRUE(killedBy(waitEnd(p.pid), SIGTERM));
        children.reaped(p.pid);
    }
    std::this_thread::sleep_for(200ms);
    for (const Probe &p : probes) {
        if (p.dies) continue;
        SCOPED_TRACE("'" + p.argv0 + "'");
        EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "signalled although the name differs";
    }
    EXPECT_EQ(waitpid(laterArg, nullptr, WNOHANG), 0);
}

TEST(KeltoKillAll, NoProcessOfTheNameSignalsNothing) {
    EXPECT_EQ(kelto_killAll(uniqueName("kelto-nobody-").c_str(), SIGTERM), 0);
}

// The probe signals every process of its own name: its sibling dies, it lives.
TEST(KeltoKillAll, NeverSignalsTheCaller) {
    const std::string name = uniqueName("kelto-self-");
    Children children;
    const pid_t sibling = children.start("/bin/sleep", {name, "30"});
    ASSERT_GT(sibling, 0);
    int out = -1;
    Children::Options probeOptions;
    probeOptions.stdoutFd = &out;
    probeOptions.awaitImage = false;  // it may be done before it could be seen
    const pid_t probe = startBuilt(children, SL_KELTO_SELF_PROBE, name, probeOptions);
    ASSERT_GT(probe, 0);

    const int status = waitEnd(probe);
    children.reaped(probe);
    EXPECT_TRUE(exitedWith(status, 0)) << "probe wait status " << status;
    char text[32] = {};
    ASSERT_GE(read(out, text, sizeof text - 1), 0);
    EXPECT_STREQ(text, "1\n") << "processes the probe signalled";
    EXPECT_TRUE(killedBy(waitEnd(sibling), SIGTERM));
    children.reaped(sibling);
}

}  // namespace
