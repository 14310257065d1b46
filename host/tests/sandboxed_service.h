// slhost serve in its sandbox with Debian's syslog-ng as the daemon, driven
// through the command line: programs with their output in files, the
// processes below a service, and a fixture that fails, naming what is missing,
// where namespaces or syslog-ng are (needs.h).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/un.h>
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
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "needs.h"
#include "posix.h"
#include "proc_scan.h"
#include "module_host.h"
#include "sandbox.h"
#include "scratch_dir.h"
#include "rule_params.h"

namespace slhosttest {


// A file's bytes; a process's /proc files may vanish while they are read.
inline std::string slurp(const std::string &path) { return slsys::readWhole(path); }

inline bool holds(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline bool waitFor(const std::function<bool()> &pred, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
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
    // env: NAME=VALUE settings for the program only.
    Program(const std::vector<std::string> &argv, const std::string &out, const std::string &err,
            const std::vector<std::string> &env = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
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
        code_ = slsys::exitCodeOf(status);
        pid_ = -1;
        return false;
    }
    int wait() {
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            code_ = slsys::exitCodeOf(status);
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

// The live processes below root (by parent links), from the one /proc scanner.
inline std::vector<slhost::ProcessInfo> descendants(pid_t root) {
    const std::vector<slhost::ProcessInfo> all = slhost::scanProcesses();
    std::map<pid_t, pid_t> parent;
    for (const slhost::ProcessInfo &p : all) parent[p.pid] = p.parent;
    std::vector<slhost::ProcessInfo> out;
    for (const slhost::ProcessInfo &p : all) {
        if (p.state == 'Z') continue;
        for (pid_t up = p.parent; up > 1; up = parent.count(up) != 0 ? parent[up] : 0) {
            if (up == root) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

// The first arguments of the processes below root whose first argument's
// last component is name, sorted.
inline std::vector<std::string> descendantsNamed(pid_t root, const std::string &name) {
    std::vector<std::string> out;
    for (const slhost::ProcessInfo &p : descendants(root)) {
        if (slhost::baseName(p.argv0) == name) out.push_back(p.argv0);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// `slhost list` as the database holds it: without the column of what the
// daemon reports on each destination, which changes as messages come, and
// without the notes on failing ones under the table.
inline std::string storedRulesOf(const std::string &list) {
    std::istringstream in(list);
    std::string header;
    std::getline(in, header);
    const size_t column = header.find("  Daemon");
    std::string out;
    for (std::string line = header; !in.fail(); std::getline(in, line)) {
        if (line.rfind("rule ", 0) == 0) continue;
        if (column != std::string::npos && line.size() > column) line.erase(column);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
        if (in.eof()) break;
    }
    return out;
}

// `slhost list --json` as the database holds it: without each rule's
// "destination_state", which changes as messages come.
inline std::string storedRulesJsonOf(const std::string &json) {
    static const std::regex state(",\"destination_state\":\\{[^{}]*(\\{[^{}]*\\}[^{}]*)?\\}");
    return std::regex_replace(json, state, "");
}

struct HostFile {
    bool exists = false;
    ino_t inode = 0;
    timespec mtime{};
};

inline HostFile hostFile(const char *path) {
    struct stat st{};
    if (lstat(path, &st) != 0) return {};
    return {true, st.st_ino, st.st_mtim};
}

// The page's address as `serve --http` prints it ("slhost: page at
// http://HOST:PORT/?token=T"): empty fields when the output has none.
struct PageAddress {
    std::string base;      // "http://HOST:PORT"
    std::string hostPort;  // "HOST:PORT"
    int port = 0;
    std::string token;
};
inline PageAddress pageAddressIn(const std::string &serveOut) {
    PageAddress a;
    const std::string lead = "slhost: page at ";
    const size_t at = serveOut.find(lead);
    if (at == std::string::npos) return a;
    const std::string url = serveOut.substr(at + lead.size(), serveOut.find('\n', at) - at - lead.size());
    const size_t query = url.find("/?token=");
    if (url.compare(0, 7, "http://") != 0 || query == std::string::npos) return a;
    a.base = url.substr(0, query);
    a.hostPort = a.base.substr(7);
    a.port = atoi(a.hostPort.substr(a.hostPort.rfind(':') + 1).c_str());
    a.token = url.substr(query + 8);
    return a;
}

class Sandboxed : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = sandbox::unavailableReason();
        SL_NEED("namespaces", why.empty() ? "" : "a sandbox here: " + why);
        SL_NEED("daemon", access("/usr/sbin/syslog-ng", X_OK) == 0 ? "" : "/usr/sbin/syslog-ng (syslog-ng-core)");
        dir = slhosttest::scratchDir();
        state = dir + "/s";  // short: socket paths have a length limit
        layout = std::make_unique<sandbox::Layout>(state + "/sandbox");
        // The longest socket below a test's directory is the sandbox's log socket.
        ASSERT_LT(layout->logSocket().size(), sizeof(sockaddr_un{}.sun_path))
            << layout->logSocket() << ": the clone's path is too long for unix sockets";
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

    // Starts `slhost serve` and waits until it listens; false (with the
    // reason in the output files) when it ended first.
    // args: more of serve's options. With SL_TARGET_BUILD set, the service
    // runs that build's module (through its shim under qemu), and the status
    // must say so.
    bool serve(const std::vector<std::string> &env = {}, const std::vector<std::string> &args = {}) {
        unlink((dir + "/serve.out").c_str());
        std::vector<std::string> argv{SLHOST_TEST_BINARY, "--state-dir", state, "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        const char *target = getenv("SL_TARGET_BUILD");
        const bool onTarget = target != nullptr && *target != '\0';
        if (onTarget) argv.insert(argv.end(), {"--module", std::string(target) + "/libsyslogng.so"});
        service = std::make_unique<Program>(argv, dir + "/serve.out", dir + "/serve.err", env);
        // Its ready line, not the socket: a killed service leaves its socket behind.
        if (!(waitFor([&] { return holds(slurp(dir + "/serve.out"), "slhost: serving ") || !service->running(); }) &&
              service->running())) {
            return false;
        }
        const ClientRun status = slhost({"status"});
        const std::string want = std::string("\narchitecture: ") +
                                 (onTarget ? "32-bit big-endian MIPS" : modulehost::hostArchitecture()) + "\n";
        EXPECT_TRUE(holds(status.out, want)) << "the service runs another module than asked:\n" << status.out;
        return holds(status.out, want);
    }
    std::string socket() const { return state + "/run/socket"; }
    std::string conf() const { return layout->hostPath(slhost::kConfPath); }
    std::string dbFile() const { return state + "/datamodel.db"; }
    // The stock daemon below the service (as the host sees it), or 0.
    pid_t stockDaemon() const;
    // Runs body in a child that has joined the daemon's mount namespace, so
    // that what it mounts stays inside the sandbox; true when body did.
    bool inSandboxMounts(const std::function<bool()> &body) const;
    // A tmpfs of 64 KiB on the directory at inside (it exists), holding the files given
    // and then filled to the last block.
    bool fullTmpfsAt(const std::string &at, const std::map<std::string, std::string> &files = {}) const;

    std::string varLog(const std::string &name) { return slurp(layout->hostPath("/var/log/" + name)); }
    bool arrives(const std::string &file, const std::string &text) {
        return waitFor([&] { return holds(varLog(file), text); });
    }

    std::string dir;
    std::string state;
    std::unique_ptr<sandbox::Layout> layout;
    std::unique_ptr<Program> service;
};

// The pids below root whose first argument is argv0 exactly (any, for "").
inline std::vector<pid_t> descendantPids(pid_t root, const std::string &argv0 = "") {
    std::vector<pid_t> out;
    for (const slhost::ProcessInfo &p : descendants(root)) {
        if (argv0.empty() || p.argv0 == argv0) out.push_back(p.pid);
    }
    return out;
}

// Whether a process is gone (or a zombie, which runs nothing).
inline bool gone(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

inline pid_t Sandboxed::stockDaemon() const {
    if (!service || service->pid() <= 0) return 0;
    const std::vector<pid_t> found = descendantPids(service->pid(), "/usr/sbin/syslog-ng");
    return found.empty() ? 0 : found.front();
}

inline bool Sandboxed::inSandboxMounts(const std::function<bool()> &body) const {
    const pid_t inside = stockDaemon();
    if (inside <= 0) return false;
    const std::string at = "/proc/" + std::to_string(inside) + "/ns/";
    const slsys::Fd ns(open((at + "mnt").c_str(), O_RDONLY | O_CLOEXEC));
    if (ns.get() < 0) return false;
    // Unprivileged, the sandbox's mounts belong to its own user namespace.
    struct stat ours{}, theirs{};
    const bool ownUsers = stat("/proc/self/ns/user", &ours) == 0 && stat((at + "user").c_str(), &theirs) == 0 &&
                          ours.st_ino != theirs.st_ino;
    const slsys::Fd users(ownUsers ? open((at + "user").c_str(), O_RDONLY | O_CLOEXEC) : -1);
    const pid_t child = fork();
    if (child == 0) {
        const bool joined = (!ownUsers || setns(users.get(), CLONE_NEWUSER) == 0) && setns(ns.get(), CLONE_NEWNS) == 0;
        _exit(joined && body() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool Sandboxed::fullTmpfsAt(const std::string &at, const std::map<std::string, std::string> &files) const {
    return inSandboxMounts([&] {
        if (mount("slhost-test", at.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) return false;
        for (const auto &[name, text] : files) {
            std::ofstream out(at + "/" + name, std::ios::binary);
            out << text;
            if (!out.flush()) return false;
        }
        const slsys::Fd fill(open((at + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        static const char zeros[4096] = {};
        while (write(fill.get(), zeros, sizeof zeros) > 0) {
        }
        return errno == ENOSPC;
    });
}

}  // namespace slhosttest
