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
//   - a refused start ends this program with the daemon's non-zero status.
// file_size_limit() is removed from the copy and not enforced; each dropped
// limit is reported at start and reload.
//
// Usage: syslog-ng [-f FILE] [--run-dir DIR]
//   FILE defaults to /opt/brevok/etc/syslog-ng.conf; DIR to $SL_STOCK_RUN_DIR,
//   else /run/stock-syslog-ng. DIR holds the adapted copy syslog-ng.conf, the
//   daemon's persist file, pid file, control socket and syslog-ng.log.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stock_daemon.h"

namespace {

constexpr char kDefaultConf[] = "/opt/brevok/etc/syslog-ng.conf";
using stockdaemon::kDefaultRunDir;
constexpr char kSelf[] = "stock syslog-ng";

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

bool makeDirs(const std::string &path) {
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        const std::string at = path.substr(0, pos);
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) return true;
    }
}

// Writes the adapted copy next to its final name and renames it into place.
bool writeCopy(const Options &opt, const std::string &copy) {
    std::ifstream in(opt.conf, std::ios::binary);
    if (!in) {
        say("cannot read " + opt.conf + ": " + strerror(errno));
        return false;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    for (const std::string &limit : stockdaemon::droppedSizeLimits(bytes.str())) {
        say("file_size_limit(" + limit + ") is not enforced by the stock daemon");
    }
    const std::string part = copy + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << stockdaemon::adapt(bytes.str());
        if (!out.flush()) {
            say("cannot write " + part);
            return false;
        }
    }
    if (rename(part.c_str(), copy.c_str()) != 0) {
        say("cannot rename " + part + ": " + strerror(errno));
        return false;
    }
    return true;
}

// Passes on what the daemon said; true once it has said that it started (seen
// carries the end of the earlier text, so a split message is still found).
bool relay(int from, std::string *seen) {
    char buf[4096];
    for (;;) {
        const ssize_t got = read(from, buf, sizeof buf);
        if (got <= 0) break;
        ssize_t ignored = write(STDERR_FILENO, buf, static_cast<size_t>(got));
        if (g_logFd >= 0) ignored = write(g_logFd, buf, static_cast<size_t>(got));
        (void)ignored;
        seen->append(buf, static_cast<size_t>(got));
        if (seen->find(stockdaemon::kStartedText) != std::string::npos) {
            seen->clear();
            return true;
        }
        constexpr size_t kKeep = sizeof stockdaemon::kStartedText;
        if (seen->size() > kKeep) seen->erase(0, seen->size() - kKeep);
    }
    return false;
}

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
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
    if (!makeDirs(opt.runDir)) {
        say("cannot make " + opt.runDir + ": " + strerror(errno));
        return 1;
    }
    const std::string log = opt.runDir + "/" + stockdaemon::kDaemonLogName;
    g_logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const std::string copy = opt.runDir + "/syslog-ng.conf";
    if (!writeCopy(opt, copy)) return 1;

    const int sigFd = signalfd(-1, &handled, SFD_CLOEXEC);
    int errPipe[2];
    if (sigFd < 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
        say(std::string("cannot set up: ") + strerror(errno));
        return 1;
    }

    const std::string daemon = stockdaemon::daemonPath();
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        say(std::string("fork: ") + strerror(errno));
        return 1;
    }
    if (pid == 0) {
        // Dies with the stand-in, whatever ends it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(1);
        sigprocmask(SIG_SETMASK, &before, nullptr);
        dup2(errPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const std::string persist = "--persist-file=" + opt.runDir + "/syslog-ng.persist";
        const std::string pidfile = "--pidfile=" + opt.runDir + "/syslog-ng.pid";
        const std::string control = "--control=" + opt.runDir + "/syslog-ng.ctl";
        std::vector<char *> args{const_cast<char *>(daemon.c_str()), const_cast<char *>("-F"),
                                 const_cast<char *>("--stderr"), const_cast<char *>("-f"),
                                 const_cast<char *>(copy.c_str()), const_cast<char *>(persist.c_str()),
                                 const_cast<char *>(pidfile.c_str()), const_cast<char *>(control.c_str()),
                                 nullptr};
        execv(daemon.c_str(), args.data());
        const std::string line = std::string(kSelf) + ": cannot run " + daemon + ": " + strerror(errno) + "\n";
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        _exit(127);
    }
    close(errPipe[1]);
    fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);

    // A hang-up before the daemon has set up its own handling would end it:
    // one that comes that early waits until the daemon says it started.
    bool started = false;
    bool reloadDue = false;
    std::string seen;
    const auto reload = [&]() {
        // The copy is complete before the daemon is told to read it.
        if (writeCopy(opt, copy)) kill(pid, SIGHUP);
    };
    for (;;) {
        struct pollfd fds[2] = {{sigFd, POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            say(std::string("poll: ") + strerror(errno));
            kill(pid, SIGKILL);
            return 1;
        }
        if (fds[1].revents != 0 && relay(errPipe[0], &seen) && !started) {
            started = true;
            if (reloadDue) reload();
            reloadDue = false;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        struct signalfd_siginfo info {};
        if (read(sigFd, &info, sizeof info) != sizeof info) continue;
        switch (info.ssi_signo) {
            case SIGHUP:
                if (started) {
                    reload();
                } else {
                    reloadDue = true;
                }
                break;
            case SIGTERM:
            case SIGINT:
                kill(pid, SIGTERM);
                break;
            case SIGCHLD: {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) & ~O_NONBLOCK);
                    relay(errPipe[0], &seen);
                    const int code = exitCodeOf(status);
                    if (code != 0) say(daemon + " ended with status " + std::to_string(code));
                    return code;
                }
                break;
            }
            default:
                break;
        }
    }
}
