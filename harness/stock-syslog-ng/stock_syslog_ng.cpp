// syslog-ng as the module sees it on the device, played by Debian's daemon.
//
// The module starts "syslog-ng -f FILE", sends signal 1 after each change of
// FILE and signal 9 at stop. This program takes that name and those signals
// and runs the stock daemon in the foreground on an adapted copy of FILE:
//   - the copy is rewritten from FILE on every signal 1 before the daemon gets
//     its own signal 1, so the daemon never reloads a stale or half-written copy;
//   - the daemon is started by its path, so the module's lookup of the name
//     "syslog-ng" finds this program only, and it dies with this program
//     (parent-death signal), also when this program is killed with signal 9;
//   - the daemon's messages (parse errors of a refused file included) go to
//     this program's standard error and to <run dir>/syslog-ng.log;
//   - a reload goes to the daemon through its control socket (syslog-ng-ctl
//     reload), which answers once the daemon has taken or refused the file;
//   - the daemon's verdict on each start and reload (started, applied,
//     refused, exited; with the reason, file, line and column from its own
//     output) is written whole to <run dir>/verdict (verdict.h);
//   - a refused start ends this program with the daemon's non-zero status.
// file_size_limit() is removed from the copy and not enforced; each dropped
// limit is reported at start and reload.
//
// Usage: syslog-ng [-f FILE] [--run-dir DIR]
//   FILE defaults to the module's configuration file (SL_CONF_PATH); DIR to $SL_STOCK_RUN_DIR,
//   else /run/stock-syslog-ng. DIR holds the adapted copy syslog-ng.conf, the
//   daemon's persist file, pid file, control socket, syslog-ng.log and the
//   verdict.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "posix.h"
#include "stock_daemon.h"
#include "syslogng_params.h"
#include "verdict.h"

namespace {

// The file the module writes and signals the daemon to read.
constexpr char kDefaultConf[] = SL_CONF_PATH;
using stockdaemon::kDefaultRunDir;
constexpr char kSelf[] = "stock syslog-ng";
// Longer than any reload takes, shorter than slhost's wait for a verdict.
constexpr auto kCtlLimit = std::chrono::seconds(8);

struct Options {
    std::string conf = kDefaultConf;
    std::string runDir;
};

int g_logFd = -1;

void say(const std::string &text) {
    const std::string line = std::string(kSelf) + ": " + text + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    if (g_logFd >= 0) ignored = write(g_logFd, line.data(), line.size());
    (void)ignored;
}

bool parse(int argc, char **argv, Options *opt) {
    const char *env = getenv("SL_STOCK_RUN_DIR");
    opt->runDir = env != nullptr && *env != '\0' ? env : kDefaultRunDir;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-f" || arg == "--cfgfile") && i + 1 < argc) {
            opt->conf = argv[++i];
        } else if (arg == "--run-dir" && i + 1 < argc) {
            opt->runDir = argv[++i];
        } else {
            say("unknown argument: " + arg);
            return false;
        }
    }
    return true;
}

using slsys::exitCodeOf;
using slsys::Fd;

void setBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// The stand-in: the daemon as its child, its output passed on, its verdicts
// written down.
class StandIn {
public:
    explicit StandIn(Options opt) : opt_(std::move(opt)) {}
    int run(const sigset_t &handled, const sigset_t &before);

private:
    bool writeCopy();
    bool startDaemon(const sigset_t &before);
    void relay();
    void reload();
    bool forwardReload(std::string *ctlSaid, int *ctlStatus);
    int onChild();
    void verdict(const char *state, const std::string &output, const std::string &fallback, int exitStatus = -1);

    std::string path(const char *name) const { return opt_.runDir + "/" + name; }

    Options opt_;
    std::string moduleText_;  // what the copy was made from
    std::string daemon_ = stockdaemon::daemonPath();
    pid_t pid_ = -1;
    Fd sigFd_;
    Fd errFd_;
    bool started_ = false;
    bool reloadDue_ = false;
    std::string seen_;    // the end of the output so far, to find the start text
    std::string output_;  // the output since the start or the latest reload began
    long seq_ = 0;
};

// Writes the adapted copy next to its final name and renames it into place.
bool StandIn::writeCopy() {
    std::ifstream in(opt_.conf, std::ios::binary);
    if (!in) {
        say("cannot read " + opt_.conf + ": " + strerror(errno));
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    for (const std::string &limit : stockdaemon::droppedSizeLimits(bytes.str())) {
        say("file_size_limit(" + limit + ") is not enforced by the stock daemon");
    }
    const std::string copy = path(stockdaemon::kCopyName);
    const std::string part = copy + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << stockdaemon::standInCopy(bytes.str());
        if (!out.flush()) {
            say("cannot write " + part);
            return false;
        }
    }
    if (rename(part.c_str(), copy.c_str()) != 0) {
        say("cannot rename " + part + ": " + strerror(errno));
        return false;
    }
    moduleText_ = bytes.str();
    return true;
}

// The verdict, numbered after the one before it, with the daemon's first
// error in output (else fallback) as the reason; a place in the copy is
// given as the place in the module's file.
void StandIn::verdict(const char *state, const std::string &output, const std::string &fallback,
                      int exitStatus) {
    stockdaemon::Verdict v;
    v.seq = ++seq_;
    v.state = state;
    v.exitStatus = exitStatus;
    v.time = stockdaemon::nowIso8601();
    const stockdaemon::DaemonError e = stockdaemon::firstDaemonError(output);
    v.reason = e.message.empty() ? fallback : e.message;
    if (!e.file.empty()) {
        long line = e.line;
        long column = e.column;
        const bool inCopy = e.file == path(stockdaemon::kCopyName);
        if (!inCopy) {
            v.file = e.file;
        } else if (stockdaemon::moduleLocation(moduleText_, &line, &column)) {
            v.file = opt_.conf;
        } else {
            v.file = e.file;  // the statistics line: only the copy has it
            line = e.line;
            column = e.column;
        }
        v.line = line;
        v.column = column;
    }
    std::string error;
    if (!stockdaemon::writeVerdict(path(stockdaemon::kVerdictName), v, &error)) say(error);
}

bool StandIn::startDaemon(const sigset_t &before) {
    slsys::Pipe errPipe;
    if (!slsys::makePipe(&errPipe)) {
        say(std::string("cannot set up: ") + strerror(errno));
        return false;
    }
    const pid_t self = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        say(std::string("fork: ") + strerror(errno));
        return false;
    }
    if (pid_ == 0) {
        // Dies with the stand-in, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        dup2(errPipe.write.get(), STDOUT_FILENO);
        dup2(errPipe.write.get(), STDERR_FILENO);
        const std::string copy = path(stockdaemon::kCopyName);
        const std::string persist = "--persist-file=" + path("syslog-ng.persist");
        const std::string pidfile = "--pidfile=" + path("syslog-ng.pid");
        const std::string control = "--control=" + path(stockdaemon::kControlName);
        std::vector<char *> args{const_cast<char *>(daemon_.c_str()), const_cast<char *>("-F"),
                                 const_cast<char *>("--stderr"), const_cast<char *>("-f"),
                                 const_cast<char *>(copy.c_str()), const_cast<char *>(persist.c_str()),
                                 const_cast<char *>(pidfile.c_str()), const_cast<char *>(control.c_str()),
                                 nullptr};
        execv(daemon_.c_str(), args.data());
        const std::string line = std::string(kSelf) + ": cannot run " + daemon_ + ": " + strerror(errno) + "\n";
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        _exit(127);
    }
    errFd_ = std::move(errPipe.read);
    setBlocking(errFd_.get(), false);
    return true;
}

// Passes on what the daemon said; notes its start the first time it says so.
void StandIn::relay() {
    char buf[4096];
    for (;;) {
        const ssize_t got = read(errFd_.get(), buf, sizeof buf);
        if (got <= 0) break;
        ssize_t ignored = write(STDERR_FILENO, buf, static_cast<size_t>(got));
        if (g_logFd >= 0) ignored = write(g_logFd, buf, static_cast<size_t>(got));
        (void)ignored;
        output_.append(buf, static_cast<size_t>(got));
        if (started_) continue;
        // seen_ carries the end of the earlier text, so a split message is still found.
        seen_.append(buf, static_cast<size_t>(got));
        if (seen_.find(stockdaemon::kStartedText) != std::string::npos) {
            started_ = true;
            seen_.clear();
            verdict(stockdaemon::kStarted, "", "");
            if (reloadDue_) reload();
            reloadDue_ = false;
            return;
        }
        constexpr size_t kKeep = sizeof stockdaemon::kStartedText;
        if (seen_.size() > kKeep) seen_.erase(0, seen_.size() - kKeep);
    }
}

// Runs syslog-ng-ctl reload, passing the daemon's output on meanwhile (the
// daemon must never block on a full pipe while it answers). False when the
// tool could not run or gave no answer in time.
bool StandIn::forwardReload(std::string *ctlSaid, int *ctlStatus) {
    slsys::Pipe out;
    if (!slsys::makePipe(&out)) return false;
    const std::string control = path(stockdaemon::kControlName);
    const pid_t ctl = fork();
    if (ctl < 0) return false;
    if (ctl == 0) {
        dup2(out.write.get(), STDOUT_FILENO);
        dup2(out.write.get(), STDERR_FILENO);
        execl(stockdaemon::kCtlPath, stockdaemon::kCtlPath, "reload", "-c", control.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    out.write.reset();
    const auto end = std::chrono::steady_clock::now() + kCtlLimit;
    bool answered = false;
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {errFd_.get(), POLLIN, 0}};
        if (poll(fds, 2, 100) < 0 && errno != EINTR) break;
        if (fds[1].revents != 0) relay();
        if (fds[0].revents == 0) continue;
        char buf[1024];
        const ssize_t got = read(out.read.get(), buf, sizeof buf);
        if (got > 0) {
            ctlSaid->append(buf, static_cast<size_t>(got));
            continue;
        }
        answered = true;
        break;
    }
    out.read.reset();
    if (!answered) kill(ctl, SIGKILL);
    int status = 0;
    while (waitpid(ctl, &status, 0) < 0 && errno == EINTR) {
    }
    relay();  // what the daemon said before it answered
    *ctlStatus = exitCodeOf(status);
    return answered;
}

// The copy is complete before the daemon is told to read it.
void StandIn::reload() {
    output_.clear();
    if (!writeCopy()) {
        verdict(stockdaemon::kRefused, "", "the stand-in cannot make the copy of " + opt_.conf);
        return;
    }
    std::string said;
    int status = 0;
    if (!forwardReload(&said, &status)) {
        say("the daemon did not answer the reload through " + path(stockdaemon::kControlName));
        return;
    }
    while (!said.empty() && said.back() == '\n') said.pop_back();
    if (status == 0) {
        verdict(stockdaemon::kApplied, "", "");
    } else {
        verdict(stockdaemon::kRefused, output_, said.empty() ? "the daemon refused the reload" : said);
    }
}

// The daemon ended: its status is the stand-in's.
int StandIn::onChild() {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    setBlocking(errFd_.get(), true);
    relay();
    const int code = exitCodeOf(status);
    if (code != 0) say(daemon_ + " ended with status " + std::to_string(code));
    verdict(stockdaemon::kExited, started_ ? "" : output_,
            std::string(started_ ? "the daemon ended" : "the daemon ended at its start") + " with status " +
                std::to_string(code),
            code);
    return code;
}

int StandIn::run(const sigset_t &handled, const sigset_t &before) {
    stockdaemon::Verdict last;
    if (stockdaemon::readVerdict(path(stockdaemon::kVerdictName), &last)) seq_ = last.seq;
    if (!writeCopy()) {
        verdict(stockdaemon::kExited, "", "the stand-in cannot make the copy of " + opt_.conf, 1);
        return 1;
    }
    sigFd_.reset(signalfd(-1, &handled, SFD_CLOEXEC));
    if (!sigFd_) {
        say(std::string("cannot set up: ") + strerror(errno));
        return 1;
    }
    if (!startDaemon(before)) {
        verdict(stockdaemon::kExited, "", "the stand-in cannot start " + daemon_, 1);
        return 1;
    }
    for (;;) {
        struct pollfd fds[2] = {{sigFd_.get(), POLLIN, 0}, {errFd_.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            say(std::string("poll: ") + strerror(errno));
            kill(pid_, SIGKILL);
            return 1;
        }
        if (fds[1].revents != 0) relay();
        if ((fds[0].revents & POLLIN) == 0) continue;
        struct signalfd_siginfo info {};
        if (read(sigFd_.get(), &info, sizeof info) != sizeof info) continue;
        switch (info.ssi_signo) {
            case SIGHUP:
                // A hang-up before the daemon has set up its own handling
                // would end it: one that comes that early waits for its start.
                if (started_) {
                    reload();
                } else {
                    reloadDue_ = true;
                }
                break;
            case SIGTERM:
            case SIGINT:
                kill(pid_, SIGTERM);
                break;
            case SIGCHLD: {
                const int code = onChild();
                if (code >= 0) return code;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Signals wait from the first moment: a hang-up that comes while this
    // program or the daemon is still starting is handled, never fatal.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGCHLD}) sigaddset(&handled, sig);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &handled, &before);

    Options opt;
    if (!parse(argc, argv, &opt)) return 2;
    if (const slsys::Result<> made = slsys::makeDirs(opt.runDir, 0755); !made) {
        say("cannot make " + opt.runDir + ": " + made.error());
        return 1;
    }
    const std::string log = opt.runDir + "/" + stockdaemon::kDaemonLogName;
    g_logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    StandIn standIn(opt);
    return standIn.run(handled, before);
}
