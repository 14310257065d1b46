/*
 * Gives the daemon tests their surroundings: sandbox checks and paths, program runs, module
 * requests, log polling and socket listeners. An environment variable names the sandbox's state
 * directory, from which the layout and the work directory follow. Requests of all Module objects
 * go through one host per process, chosen at first use. What the daemon does is observed from
 * outside, by rereading its log until a text or a count appears, or by draining the sockets it
 * sends to.
 */
#include "daemon_env.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "daemon_check.h"
#include "files.h"
#include "module_host.h"
#include "stock_daemon.h"
#include "syslogng.h"

namespace sldaemon {

namespace {
// Where the stand-in keeps its files inside the sandbox (its default).
constexpr const char *kStandInRunDir = stockdaemon::kDefaultRunDir;
}  // namespace

// An empty result means nothing is missing. The recorded reason is looked at first, since it
// explains more than the mere absence of the sandbox.
std::string missingNamespaces() {
    if (const char *why = getenv(kUnavailableEnv)) {
        return std::string("a private namespace on this machine: ") + why;
    }
    if (getenv(kStateEnv) == nullptr) return "the sandbox (this test process was not started inside it)";
    return "";
}

std::string missingDaemon() {
    if (access(stockdaemon::daemonPath().c_str(), X_OK) != 0) {
        return "the stock syslog-ng (" + stockdaemon::daemonPath() + ", package syslog-ng-core)";
    }
    return "";
}

// The environment is read once, at the first call; setting the variable later does not move the
// layout.
const sandbox::Layout &layout() {
    static const sandbox::Layout l(getenv(kStateEnv) != nullptr ? getenv(kStateEnv) : "");
    return l;
}

std::string workDir() {
    const std::string dir = layout().stateDir() + "/work";
    sltest::makeDirs(dir);
    return dir;
}

// Runs a program found through PATH, waits for it and gives its exit code, or 128 plus the signal
// number: a child killed by signal 9 gives 137. Standard output and error share one file in the
// work directory that each run truncates, so runs must not overlap.
int runProgram(const std::vector<std::string> &args, std::string *output) {
    const std::string out = workDir() + "/program.out";
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reports a failed exec as a shell does. _exit keeps the child from running the exit
        // handlers and flushing the stdio buffers it inherited from the test process.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait; without the retry, status would be read before the child
    // has ended.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (output != nullptr) *output = contents(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void sendUser(const std::string &level, const std::string &tag, const std::string &text) {
    std::string said;
    // The "--" ends logger's options, so a text that begins with a dash is still sent as the
    // message.
    const int rc = runProgram({"logger", "-u", "/dev/log", "--tcp", "-p", "user." + level, "-t", tag,
                               "--", text},
                              &said);
    if (rc != 0) ADD_FAILURE() << "logger failed (" << rc << "): " << said;
}

void sendKernel(const std::string &line) {
    const int fd = open(layout().kmsg().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "kmsg stand-in: " << strerror(errno);
    const std::string bytes = line + "\n";
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Polls about every 20 ms. The condition is tried once more after the deadline, so a late wakeup
// does not miss a change made during the last sleep. Children are reaped between tries, so a
// condition must not count on collecting a child's exit status itself.
bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return pred();
        reapChildren();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

size_t countOf(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    // The search resumes one byte after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

// A missing file reads as empty, which lets callers poll a log or compare a configuration before
// it exists.
std::string contents(const std::string &path) {
    return sltest::fileExists(path) ? sltest::readFile(path) : std::string();
}

std::vector<pid_t> processesNamed(const std::string &argv0) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        // Only wholly numeric names in /proc are processes; entries such as "self" are passed
        // over.
        if (end == entry->d_name || *end != '\0') continue;
        const std::string cmdline = contents("/proc/" + std::string(entry->d_name) + "/cmdline");
        // The arguments in cmdline are separated by NUL bytes, so going through c_str() keeps just
        // the first. Kernel threads and zombies have an empty cmdline and are not found.
        if (!cmdline.empty() && std::string(cmdline.c_str()) == argv0) found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

// Collects the children that have already ended and never blocks: waitpid gives 0 when the rest
// still run and -1 when there are none.
void reapChildren() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

std::string daemonLog() {
    return contents(std::string(kStandInRunDir) + "/" + stockdaemon::kDaemonLogName);
}

// The count covers the whole log, so a caller takes it before an action and waits for it to grow.
size_t reloadsFinished() { return countOf(daemonLog(), stockdaemon::kReloadedText); }

bool daemonAccepting() { return countOf(daemonLog(), stockdaemon::kStartedText) > 0; }

int32_t Module::request(uint32_t opFlags, ObjRecord *objList, uint32_t notifyId, ParamRecord *params,
                        int32_t status) {
    // The shipped module signals every syslog-ng and writes the fixed paths:
    // only inside the sandbox (a test that failed for the want of one still
    // tears down).
    if (getenv(kStateEnv) == nullptr) return SL_FAIL;
    SlRequest req;
    // Fields not set below reach the module as zero or null.
    memset(&req, 0, sizeof req);
    req.opFlags = opFlags;
    req.objList = objList;
    req.notifyId = notifyId;
    req.paramList = params;
    req.status = status;
    moduleHost().call(db.table(), &req);
    // The status goes both ways: the caller's value is passed in, and what the request holds after
    // the call is the result.
    return req.status;
}

std::string targetBuild() {
    const char *dir = getenv(kTargetBuildEnv);
    return dir != nullptr ? dir : "";
}

modulehost::ModuleHost &moduleHost() {
    // Kept for the life of the process, so every test in it talks to the same module instance.
    static std::unique_ptr<modulehost::ModuleHost> host;
    if (!host) {
        const std::string target = targetBuild();
        if (target.empty()) {
            host = std::make_unique<modulehost::InProcessHost>(&sl_syslogng_handler);
        } else {
            // The target's module, through its shim under qemu; any fault ends the run.
            const std::string module = target + "/libsyslogng.so";
            try {
                host = std::make_unique<modulehost::ShimHost>(module,
                                                              modulehost::shimFor(module, modulehost::readElf(module)));
            } catch (const std::exception &e) {
                fprintf(stderr, "cannot run %s: %s\n", module.c_str(), e.what());
                abort();
            }
        }
    }
    return *host;
}

// Sends a web log notification instead of an object list. The parameters travel as text, and the
// local list that owns them outlives the call.
int32_t Module::live(int instance, int connection, const std::string &action) {
    sltest::NotifyParams params;
    params.add("Objname", sltest::FakeFramework::instancePath(instance));
    params.add("ConnInstance", std::to_string(connection));
    params.add("Action", action);
    return request(SL_OP_NOTIFY, nullptr, SL_NOTIFY_WEB_LOG, params.head());
}

void useInertDaemon() {
    const std::string bin = layout().stateDir() + "/inert-bin";
    sltest::makeDirs(bin);
    const std::string link = bin + "/syslog-ng";
    // symlink fails on an existing name, so a link left by an earlier test goes first.
    unlink(link.c_str());
    if (symlink("/bin/true", link.c_str()) != 0) throw std::runtime_error("symlink " + link);
    // PATH changes for the whole process and for the children started afterwards, not just for the
    // calling test.
    setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
}

void expectDaemonAccepts(const std::string &file) {
    // The verdict keeps a daemon that could not be run apart from a file that it refused.
    const sltest::DaemonVerdict verdict = sltest::checkWithDaemon(file, workDir());
    ASSERT_TRUE(verdict.available) << "no stock syslog-ng";
    EXPECT_TRUE(verdict.accepted) << verdict.output << "\nfile:\n" << contents(file);
}

// Binds to port 0 on loopback, so the kernel picks a free port; getsockname then tells which one,
// for the rule under test to name.
UdpListener::UdpListener() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)), port_(0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        throw std::runtime_error("udp listener");
    }
    port_ = ntohs(addr.sin_port);
}

UdpListener::~UdpListener() { close(fd_); }

namespace {
// Appends each waiting datagram followed by a newline, and stops when recv fails, normally because
// the queue is empty. An empty datagram gives 0, not an error, so it adds a blank line and reading
// goes on.
void drain(int fd, std::string *into) {
    char buf[65536];
    for (;;) {
        const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (got < 0) return;
        into->append(buf, static_cast<size_t>(got));
        into->push_back('\n');
    }
}
}  // namespace

// Returns all that has arrived since construction, not only what is new, so it suits repeated
// polling.
const std::string &UdpListener::received() {
    drain(fd_, &got_);
    return got_;
}

DgramListener::DgramListener(std::string path)
    : path_(std::move(path)), fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    // bind fails when the path exists, even if only a dead socket's file is left there.
    unlink(path_.c_str());
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("bind " + path_);
    }
}

DgramListener::~DgramListener() {
    close(fd_);
    // Closing a Unix socket leaves its file behind, so the name is removed separately.
    unlink(path_.c_str());
}

const std::string &DgramListener::received() {
    drain(fd_, &got_);
    return got_;
}

}  // namespace sldaemon
