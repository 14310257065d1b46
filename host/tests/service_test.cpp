// One service and its clients through the socket, driving the real module.
// The module writes /opt/brevok/etc/syslog-ng.conf, starts "syslog-ng" and
// signals every process of that name, so the service runs in a private PID
// and mount namespace: a tmpfs on /opt, a fresh /proc, and a stand-in
// syslog-ng first on PATH. Skips where namespaces cannot be made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "posix.h"
#include "needs.h"
#include "posix.h"
#include "scratch_dir.h"

namespace {

// Runs the slhost program as a separate process for every command and compares exit codes and
// output with expected text. The first test starts a service through a middle process and waits
// for its socket. It then walks one set of rules through init, add, set, refused changes, list,
// delete and stop, so each step relies on the state left by the ones before it. Clients and
// service meet only in the scratch directory, which holds the run directory, the database and the
// service's log. The second test starts no service and checks how mistakes on the command line are
// reported.
struct ClientRun {
    // -1 if a signal ended the client, which no expected code here matches.
    int exitCode;
    std::string out;
    std::string err;
};

// A file's bytes; a process's /proc files may vanish while they are read.
std::string slurp(const std::string &path) { return slsys::readWhole(path); }

// Runs slhost with args, its output in files of the scratch directory.
ClientRun slhost(const std::string &dir, const std::vector<std::string> &args) {
    // Both files are truncated and reused by every call with the same dir, so calls must not
    // overlap; the returned strings are copies and outlive the next run.
    const std::string out = dir + "/client.out";
    const std::string err = dir + "/client.err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Output goes to files and not pipes because the parent waits for the exit before it
        // reads; a full pipe would block the client and the wait with it.
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv{const_cast<char *>(SLHOST_TEST_BINARY)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(SLHOST_TEST_BINARY, argv.data());
        // Reached only if execv failed. _exit skips the test program's exit handlers and buffered
        // output, which the fork duplicated.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The service inside its namespaces; the middle process reports the
// service's pid (as this namespace sees it) or why it could not start.
class NamespacedService {
public:
    // Two forks are needed: unshare(CLONE_NEWPID) leaves the caller in its old PID namespace and
    // only its next child enters the new one. The middle process therefore sees the service under
    // its outer pid and can report it. "pid 4711" on the pipe sets service_ to 4711; any other
    // text becomes the reason in unavailable_.
    NamespacedService(const std::string &dir) : dir_(dir) {
        slsys::Pipe report;
        if (!slsys::makePipe(&report)) return;
        middle_ = fork();
        if (middle_ == 0) {
            report.read.reset();
            if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
                const std::string why = std::string("unshare: ") + strerror(errno);
                ssize_t ignored = write(report.write.get(), why.data(), why.size());
                (void)ignored;
                // The exit code says nothing here; the parent learns of the failure from the text
                // in the pipe.
                _exit(0);
            }
            const pid_t service = fork();
            if (service == 0) {
                startService(report.write.get());
                _exit(127);
            }
            const std::string pid = "pid " + std::to_string(service);
            ssize_t ignored = write(report.write.get(), pid.data(), pid.size());
            (void)ignored;
            report.write.reset();
            int status = 0;
            waitpid(service, &status, 0);
            // Passes the service's end on to wait(): its exit code, or 128 plus the signal, so
            // SIGKILL (9) gives 137.
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        // The parent's own write end has to go, or the read loop below would never see end of file
        // after a failure.
        report.write.reset();
        char buf[256] = {};
        ssize_t got = 0;
        std::string text;
        while ((got = read(report.read.get(), buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<size_t>(got));
            // Stops at the pid without waiting for end of file, since the service process
            // inherited the write end as well. A reason does not start with "pid ", so it is read
            // to the end.
            if (text.rfind("pid ", 0) == 0) break;
        }
        report.read.reset();
        if (text.rfind("pid ", 0) == 0) {
            service_ = static_cast<pid_t>(std::stol(text.substr(4)));
        } else {
            unavailable_ = text.empty() ? "the namespaced service did not start" : text;
        }
    }
    ~NamespacedService() {
        // Kill before waiting: the middle process ends only after its own waitpid on the service
        // returns. This also cleans up when a failed ASSERT leaves the test early; after wait()
        // both pids are -1 and nothing is done.
        if (service_ > 0) kill(service_, SIGKILL);
        if (middle_ > 0) waitpid(middle_, nullptr, 0);
    }

    const std::string &whyNotRunning() const { return unavailable_; }
    pid_t servicePid() const { return service_; }

    // Waits for the middle process; the service's exit code.
    int wait() {
        int status = 0;
        waitpid(middle_, &status, 0);
        // Forget both pids, so that the destructor neither waits twice nor signals a number the
        // system may have given to another process.
        middle_ = -1;
        service_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    // In the new namespaces: private mounts, then the service itself.
    void startService(int report) {
        // Does not return: it sends a reason such as "tmpfs on /opt: Operation not permitted" to
        // the parent and ends the process.
        auto fail = [&](const char *what) {
            const std::string why = std::string(what) + ": " + strerror(errno);
            ssize_t ignored = write(report, why.data(), why.size());
            (void)ignored;
            _exit(0);
        };
        // Must come before the other mounts. Where the root mount is shared, they would otherwise
        // propagate back into the machine's own mount namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail("private mounts");
        if (mount("slhost-test", "/opt", "tmpfs", 0, "mode=0755") != 0) fail("tmpfs on /opt");
        // A proc mount shows the PID namespace of the process that mounts it, so this has to
        // happen here, in the child, and not in the middle process.
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            fail("fresh /proc");
        }
        // The new tmpfs is empty, so the directory for the configuration file has to be made each
        // time.
        mkdir("/opt/brevok", 0755);
        mkdir("/opt/brevok/etc", 0755);
        const std::string path = std::string(SLHOST_TEST_FAKE_BIN) + ":" + getenv("PATH");
        // execl hands on the current environment, so the changed PATH reaches the service.
        setenv("PATH", path.c_str(), 1);
        const std::string log = dir_ + "/service.log";
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        const std::string runtime = dir_ + "/run";
        const std::string db = dir_ + "/datamodel.db";
        // Returns only on failure; the constructor's child branch then ends with 127.
        execl(SLHOST_TEST_BINARY, SLHOST_TEST_BINARY, "--runtime-dir", runtime.c_str(), "serve",
              "--system", "--module", SLHOST_TEST_BUILT_MODULE, "--db", db.c_str(), nullptr);
    }

    std::string dir_;
    pid_t middle_ = -1;
    pid_t service_ = -1;
    std::string unavailable_;
};

// Polls for up to 500 * 20 ms = 10 seconds. Only a socket counts; another kind of file at that
// path does not end the wait.
bool waitForSocket(const std::string &path) {
    for (int i = 0; i < 500; ++i) {
        struct stat st{};
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// The service's children as /proc tells them (their stat lines); nothing when
// the kernel does not list children.
std::optional<std::vector<std::string>> childrenOf(pid_t pid) {
    // Lists the children started by the process's main thread, whose thread id equals the pid. An
    // empty vector means no children, while nullopt means the question cannot be answered, and
    // callers then skip their check.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    if (!in) return std::nullopt;
    std::vector<std::string> out;
    long child;
    while (in >> child) {
        std::string comm = slurp("/proc/" + std::to_string(child) + "/stat");
        out.push_back(comm);
    }
    return out;
}

bool holds(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

TEST(Service, DrivesTheModuleThroughTheSocket) {
    const std::string dir = slhosttest::scratchDir();
    const std::string rt = "--runtime-dir=" + dir + "/run";
    ClientRun r = slhost(dir, {rt, "status"});
    // 2 tells that there is no service to talk to; the commands a running service refuses below
    // exit with 1.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(holds(r.err, "no service runs")) << r.err;

    NamespacedService service(dir);
    SL_NEED("namespaces", service.whyNotRunning().empty() ? "" : "private namespaces here: " + service.whyNotRunning());
    // The pid is reported before the service has its socket, so commands sent without this wait
    // could find no service.
    ASSERT_TRUE(waitForSocket(dir + "/run/socket")) << slurp(dir + "/service.log");
    struct stat st{};
    ASSERT_EQ(stat((dir + "/run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The module's own log goes to the service's console (a file in the
    // scratch space), never to the machine's system log.
    r = slhost(dir, {rt, "log", "7", "console"});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    r = slhost(dir, {rt, "show"});
    // The service runs, but nothing has written the file to the fresh tmpfs before init.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(holds(r.err, "no configuration file /opt/brevok/etc/syslog-ng.conf")) << r.err;

    r = slhost(dir, {rt, "init"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "startup (status 0)\ndaemon: a daemon runs; --system has no verdict channel\n");
    r = slhost(dir, {rt, "show"});
    EXPECT_TRUE(holds(r.out, "source src {")) << r.out;
    EXPECT_TRUE(holds(r.out, "#>>1>>\ndestination d_1_messages { file(\"/var/log/messages\"")) << r.out;
    // Rule 1 alone brings no size limit, so the limit checked after the add below comes from rule
    // 2.
    EXPECT_FALSE(holds(r.out, "file_size_limit")) << r.out;
    // Startup started the stand-in daemon as the service's child.
    const auto kids = childrenOf(service.servicePid());
    if (kids) {
        // ASSERT and not EXPECT, because front() needs an element.
        ASSERT_EQ(kids->size(), 1u);
        // A stat line reads "pid (name) state ...": S is a sleeping process, where a dead one not
        // yet reaped would show Z.
        EXPECT_TRUE(holds(kids->front(), "(syslog-ng) S")) << kids->front();
    }

    r = slhost(dir, {rt, "add", "Name=app.log", "Level=err", "Source=user"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "added rule 2 (status 0)\ndaemon: a daemon runs; --system has no verdict channel\n");
    r = slhost(dir, {rt, "show"});
    EXPECT_TRUE(holds(r.out, "#>>2>>\ndestination d_2_app.log { file(\"/var/log/app.log\"")) << r.out;
    // No MaximumSize was given: the default of 1024, which list shows further down, is written as
    // 1024 * 1024 = 1048576.
    EXPECT_TRUE(holds(r.out, "file_size_limit(1048576)")) << r.out;
    EXPECT_TRUE(holds(r.out, "filter(f_err); destination(d_2_app.log)")) << r.out;

    // The parameter name is in lower case here and capitalised in the add above; both have to
    // work.
    r = slhost(dir, {rt, "set", "2", "level=warn"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = slhost(dir, {rt, "show"});
    EXPECT_TRUE(holds(r.out, "filter(f_warn); destination(d_2_app.log)")) << r.out;
    // The old filter must be gone, not merely joined by the new one.
    EXPECT_FALSE(holds(r.out, "f_err); destination(d_2")) << r.out;
    // Reference for the refusals below: each must leave this output unchanged to the byte.
    const std::string afterSet = r.out;

    struct Refused {
        std::vector<std::string> args;
        const char *says;
        const char *never = nullptr;  // words that would contradict it
    };
    // The rule 1 case with Level=err uses a valid level, so the answer must speak of the
    // protection and not list accepted values.
    const Refused refused[] = {
        {{"set", "2", "Level=loud"}, "Level: Specified log level is not supported !! (code -235); accepted: debug "},
        {{"set", "1", "Name=other"},
         "Name: rule 1 is protected; only MaximumSize and Location may change (module: Only file size modify is "
         "allowed by the system for this rule, code -224)\n"},
        {{"set", "1", "Level=err"},
         "Level: rule 1 is protected; only MaximumSize and Location may change (module: Only file size modify is "
         "allowed by the system for this rule, code -224)\n",
         "accepted"},
        {{"set", "2", "RemotePort=0"}, "RemotePort: Port specified is incorrect !!"},
        {{"del", "1"}, "status -252): rule 1 is protected: it cannot be deleted"},
        {{"del", "3"}, "no rule 3"},
        {{"add", "Colour=red"}, "unknown parameter name \"Colour\""},
    };
    for (const Refused &c : refused) {
        std::vector<std::string> args{rt};
        args.insert(args.end(), c.args.begin(), c.args.end());
        r = slhost(dir, args);
        EXPECT_EQ(r.exitCode, 1) << c.says;
        EXPECT_TRUE(holds(r.err, c.says)) << r.err;
        if (c.never != nullptr) {
            EXPECT_FALSE(holds(r.err, c.never)) << r.err;
        }
        // Checked after every case, so a refused command that still altered the configuration is
        // pinned to that case.
        EXPECT_EQ(slhost(dir, {rt, "show"}).out, afterSet) << c.says;
    }

    // This debug message appears because the log command above set level 7 on the console, which
    // is service.log. -252 is the status that the refused "del 1" reported.
    EXPECT_TRUE(holds(slurp(dir + "/service.log"),
                      "[DEBUG] libsyslogng{sl_syslogng_setErrorResp, 487}:Generic Error Code == -252"));

    r = slhost(dir, {rt, "list"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(holds(r.out, "N  Destination  Source  Level  Details\n")) << r.out;
    // The leading newline ties the match to the row of rule 2.
    EXPECT_TRUE(holds(r.out, "\n2  file         user    warn   Name=app.log MaximumSize=1024")) << r.out;
    EXPECT_TRUE(holds(r.out, "warn")) << r.out;
    // The refused level must not have reached the stored rule either.
    EXPECT_FALSE(holds(r.out, "loud")) << r.out;

    r = slhost(dir, {rt, "del", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = slhost(dir, {rt, "show"});
    EXPECT_FALSE(holds(r.out, "#>>2>>")) << r.out;
    EXPECT_TRUE(holds(r.out, "#>>1>>")) << r.out;
    EXPECT_FALSE(holds(slhost(dir, {rt, "list"}).out, "app.log"));

    r = slhost(dir, {rt, "stop"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "stop: status 0\n");
    r = slhost(dir, {rt, "show"});
    // The service itself still answers after stop, but show has no configuration to give.
    EXPECT_EQ(r.exitCode, 1);
    // The killed daemon has been reaped: no zombie stays behind.
    if (kids) {
        std::vector<std::string> left = childrenOf(service.servicePid()).value_or(std::vector<std::string>{});
        // The daemon may be reaped after the stop command has answered, so this allows up to 250 *
        // 20 ms = 5 seconds.
        for (int i = 0; i < 250 && !left.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = childrenOf(service.servicePid()).value_or(std::vector<std::string>{});
        }
        EXPECT_TRUE(left.empty()) << left.front();
    }

    // As PID 1 of its namespace the service gets SIGTERM only if it installed a handler, so exit
    // code 0 also shows that the handler ran.
    ASSERT_EQ(kill(service.servicePid(), SIGTERM), 0);
    EXPECT_EQ(service.wait(), 0) << slurp(dir + "/service.log");
    EXPECT_TRUE(holds(slurp(dir + "/service.log"), "stop request: status 0; service ends"));
    r = slhost(dir, {rt, "status"});
    EXPECT_TRUE(holds(r.err, "no service runs")) << r.err;
}

// Mistakes on the command line: exit 1, one line that says what is wrong in
// words, then the usage of the command; nothing reaches a service.
TEST(CommandLine, MistakesExitOneWithALineAndTheUsage) {
    const std::string dir = slhosttest::scratchDir();
    const std::string rt = "--runtime-dir=" + dir + "/run";
    // line must open the error output, while usage may stand anywhere in it.
    struct Case {
        std::vector<std::string> args;
        const char *line;
        const char *usage;
    };
    const Case cases[] = {
        {{"live", "0"}, "slhost: N: \"0\": rules are numbered from 1; there is no rule 0\n", "Usage: live"},
        {{"live", "2", "--count", "0"}, "slhost: --count: \"0\": a count of 0 would end before the first message",
         "Usage: live"},
        {{"set"}, "slhost: N is required\n", "Usage: set"},
        // No usage after it: the line says how a parameter is written.
        {{"add"}, "slhost: add needs at least one NAME=VALUE, e.g. slhost add Name=app.log",
         "(slhost add --help lists the parameters)\n"},
        {{"del", "2", "3"}, "slhost: The following argument was not expected: 3\n", "Usage: del"},
        {{"send"}, "slhost: TEXT is required\n", "Usage: send"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{rt};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ClientRun r = slhost(dir, args);
        EXPECT_EQ(r.exitCode, 1) << c.line;
        // rfind with position 0 matches only at the start, so nothing may be printed before the
        // message.
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_TRUE(holds(r.err, c.usage)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    ClientRun r = slhost(dir, {"--version"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("slhost ", 0), 0u) << r.out;
    // The accepted values and defaults of every parameter.
    r = slhost(dir, {"add", "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(holds(r.out, "  Level        debug info notice warn err crit alert emerg (that level and every more severe one) "
                             "(default: info)\n")) << r.out;
    EXPECT_TRUE(holds(r.out, "  Destination  file console telnet remote (default: file)\n")) << r.out;
    // A kernel line with no sandbox running is refused at once.
    r = slhost(dir, {"--state-dir", dir + "/none", "send", "--kernel", "hello"});
    // 2 again for a missing peer, unlike the 1 for mistakes in the arguments above.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(holds(r.err, "no sandbox reads its kernel log")) << r.err;
}

}  // namespace
