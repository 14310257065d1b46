#include "sandbox.h"

#include "posix.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

namespace sandbox {

namespace {

// Device nodes a process expects in /dev; each is the host's node, bound in.
const char *const kHostDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

std::string errnoText(const std::string &what) { return what + ": " + strerror(errno); }

using slsys::Done;
using slsys::exitCodeOf;
using slsys::Failure;
using slsys::Fd;
using slsys::Result;

Result<> makeDirs(const std::string &path) { return slsys::makeDirs(path, 0755); }

Result<> touch(const std::string &path) {
    const Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return Failure{errnoText("create " + path)};
    return Done{};
}

Result<> bindOver(const std::string &from, const std::string &to, unsigned long extra = 0) {
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | extra, nullptr) != 0) {
        return Failure{errnoText("bind " + from + " over " + to)};
    }
    return Done{};
}

// mount_setattr(2) as the kernel defines it; called by number, since not every
// libc has a wrapper. Returns -1 with ENOSYS where neither has it.
struct MountAttr {
    uint64_t attrSet;
    uint64_t attrClr;
    uint64_t propagation;
    uint64_t usernsFd;
};
constexpr uint64_t kMountAttrRdonly = 0x1;
constexpr unsigned kAtRecursive = 0x8000;

int setMountReadOnly(const std::string &path, bool readOnly, bool recursive) {
#ifdef SYS_mount_setattr
    MountAttr attr{};
    (readOnly ? attr.attrSet : attr.attrClr) = kMountAttrRdonly;
    return static_cast<int>(syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(),
                                    recursive ? kAtRecursive : 0u, &attr, sizeof attr));
#else
    (void)path, (void)readOnly, (void)recursive;
    errno = ENOSYS;
    return -1;
#endif
}

// The older way for one mount: a bind remount that keeps the mount's nosuid,
// nodev and noexec (inside a user namespace these are locked and must stay;
// the access-time flags the kernel keeps by itself).
Result<> remount(const std::string &path, bool readOnly) {
    struct statvfs st {};
    // errno is kept for the caller, which skips mounts that are gone.
    if (statvfs(path.c_str(), &st) != 0) {
        const int saved = errno;
        Failure failure{errnoText("statvfs " + path)};
        errno = saved;
        return failure;
    }
    unsigned long flags = MS_REMOUNT | MS_BIND | (readOnly ? MS_RDONLY : 0);
    if ((st.f_flag & ST_NOSUID) != 0) flags |= MS_NOSUID;
    if ((st.f_flag & ST_NODEV) != 0) flags |= MS_NODEV;
    if ((st.f_flag & ST_NOEXEC) != 0) flags |= MS_NOEXEC;
    if (mount(nullptr, path.c_str(), nullptr, flags, nullptr) != 0) {
        const int saved = errno;
        Failure failure{errnoText(std::string("remount ") + (readOnly ? "read-only " : "writable ") + path)};
        errno = saved;
        return failure;
    }
    return Done{};
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and
// backslash as three octal digits after a backslash.
std::string unescapeMountPoint(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        const std::string digits = field.substr(i + 1, 3);
        if (field[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// Every mount of this namespace read-only: in one call where the kernel has
// mount_setattr (5.12 and later), else each mount of /proc/self/mountinfo in
// turn; there a mount that a later one covers is left as it is (no path
// reaches it).
Result<> makeEverythingReadOnly(bool remountEach) {
    if (!remountEach) {
        if (setMountReadOnly("/", true, true) == 0) return Done{};
        if (errno != ENOSYS) return Failure{errnoText("make / read-only (mount_setattr)")};
    }
    std::ifstream mountinfo("/proc/self/mountinfo");
    if (!mountinfo) return Failure{errnoText("read /proc/self/mountinfo")};
    std::vector<std::string> points;
    std::string line;
    while (std::getline(mountinfo, line)) {
        // Fields: id, parent id, major:minor, root, mount point, ...
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        if (fields >> id >> parent >> devno >> root >> point) points.push_back(unescapeMountPoint(point));
    }
    for (const std::string &point : points) {
        Result<> made = remount(point, true);
        // Gone, or covered by a later mount so that the path no longer ends
        // at it: nothing reaches it by that path.
        if (!made && errno != ENOENT && errno != EINVAL) return made;
    }
    return Done{};
}

// A bind whose new top mount is writable, whatever the mount it comes from
// (a bind takes over the read-only flag of its source). Mounts below it, taken
// along with MS_REC, keep theirs.
Result<> bindWritable(const std::string &from, const std::string &to, bool remountEach, unsigned long extra = 0) {
    if (Result<> bound = bindOver(from, to, extra); !bound) return bound;
    if (!remountEach) {
        if (setMountReadOnly(to, false, false) == 0) return Done{};
        if (errno != ENOSYS) return Failure{errnoText("make " + to + " writable (mount_setattr)")};
    }
    return remount(to, false);
}

bool isDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of dir that path lies in (dir/x for dir/x/...), or "" when path
// does not lie below dir.
std::string entryBelow(const std::string &path, const std::string &dir) {
    if (path.compare(0, dir.size() + 1, dir + "/") != 0) return "";
    const size_t end = path.find('/', dir.size() + 1);
    return path.substr(0, end);
}

// The private layer over dir. Host paths that must stay reachable and lie
// below dir come back: their entries there are opened before the layer hides
// them and bound over it again (with what was mounted below them, such as a
// writable state directory).
Result<> bindPrivate(const Config &cfg, const std::string &layer, const std::string &dir, bool remountEach) {
    std::vector<std::string> reach{cfg.stateDir};
    for (const auto *list : {&cfg.writable, &cfg.pathPrepend, &cfg.reachable}) {
        reach.insert(reach.end(), list->begin(), list->end());
    }
    std::vector<std::pair<std::string, Fd>> entries;
    for (const std::string &path : reach) {
        const std::string entry = entryBelow(path, dir);
        bool known = entry.empty();
        for (const auto &e : entries) known = known || e.first == entry;
        if (known) continue;
        Fd fd(open(entry.c_str(), O_PATH | O_CLOEXEC));
        if (!fd) return Failure{errnoText("open " + entry)};
        entries.emplace_back(entry, std::move(fd));
    }
    if (Result<> layered = bindWritable(layer, dir, remountEach); !layered) return layered;
    for (const auto &e : entries) {
        // The mount point is made in the layer, which lives in the state directory.
        const std::string from = "/proc/self/fd/" + std::to_string(e.second.get());
        struct stat st {};
        const bool isDir = fstat(e.second.get(), &st) == 0 && S_ISDIR(st.st_mode);
        const bool made = isDir ? (mkdir(e.first.c_str(), 0755) == 0 || errno == EEXIST) : touch(e.first).ok();
        if (!made || mount(from.c_str(), e.first.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
            return Failure{errnoText("bring " + e.first + " back over the private " + dir)};
        }
    }
    return Done{};
}

// Host side, before any namespace: the state directory and its files.
Result<> prepareState(const Layout &layout) {
    for (const std::string &dir : privateDirs()) {
        if (Result<> made = makeDirs(layout.hostPath(dir)); !made) return made;
    }
    for (const char *dir : {"/dev/pts", "/dev/shm"}) {
        if (Result<> made = makeDirs(layout.hostPath(dir)); !made) return made;
    }
    for (const char *dev : kHostDevices) {
        if (Result<> made = touch(layout.hostPath(std::string("/dev/") + dev)); !made) return made;
    }
    for (const std::string &file :
         {layout.hostPath("/dev/console"), layout.hostPath("/dev/pts/0"), layout.console(), layout.pts0()}) {
        if (Result<> made = touch(file); !made) return made;
    }
    struct stat st {};
    if (lstat(layout.kmsg().c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) return Failure{layout.kmsg() + " exists and is not a FIFO"};
    } else if (mkfifo(layout.kmsg().c_str(), 0620) != 0) {
        return Failure{errnoText("mkfifo " + layout.kmsg())};
    }
    return Done{};
}

Result<> writeProcFile(const char *path, const std::string &text) {
    const Fd fd(open(path, O_WRONLY | O_CLOEXEC));
    if (!fd) return Failure{errnoText(std::string("open ") + path)};
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return Failure{errnoText(std::string("write ") + path)};
    }
    return Done{};
}

// Enters the new namespaces: directly as root, else through a user namespace
// in which this user is root.
Result<> enterNamespaces() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) == 0) return Done{};
        return Failure{errnoText("unshare(mount, PID namespaces) as root")};
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0) {
        return Failure{errnoText(
            "not root, and this system allows no unprivileged user namespace "
            "(unshare(user, mount, PID namespaces))")};
    }
    const std::pair<const char *, std::string> maps[] = {{"/proc/self/setgroups", "deny"},
                                                         {"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                                                         {"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}};
    for (const auto &map : maps) {
        if (Result<> written = writeProcFile(map.first, map.second); !written) return written;
    }
    return Done{};
}

// The mount points must be there already: making one would change the host.
Result<> checkMountPoints(const Config &cfg, const Layout &) {
    for (const std::string &dir : privateDirs()) {
        if (!isDirectory(dir)) {
            return Failure{dir + " does not exist on this machine, and the sandbox creates nothing on the host: "
                                 "it has no place to put its private " + dir};
        }
    }
    for (const std::string &dir : cfg.writable) {
        if (!isDirectory(dir)) return Failure{"the directory " + dir + " that is to stay writable does not exist"};
    }
    return Done{};
}

// Everything read-only first; then the state directory and the listed
// directories writable again, and every private layer but /dev a writable
// bind out of the state directory. A write anywhere else fails with EROFS.
Result<> layOutFiles(const Config &cfg, const Layout &layout) {
    const bool each = cfg.remountEach;
    if (Result<> done = makeEverythingReadOnly(each); !done) return done;
    if (Result<> done = bindWritable(cfg.stateDir, cfg.stateDir, each, MS_REC); !done) return done;
    for (const std::string &dir : cfg.writable) {
        if (Result<> done = bindWritable(dir, dir, each, MS_REC); !done) return done;
    }
    for (const std::string &dir : privateDirs()) {
        if (dir == "/dev") continue;
        if (Result<> done = bindPrivate(cfg, layout.hostPath(dir), dir, each); !done) return done;
    }
    return Done{};
}

// /dev: the state's dev directory with the host's harmless nodes bound in,
// and the console and first terminal as readable files.
Result<> layOutDev(const Config &cfg, const Layout &layout) {
    const bool each = cfg.remountEach;
    for (const char *dev : kHostDevices) {
        const std::string node = std::string("/dev/") + dev;
        if (Result<> bound = bindWritable(node, layout.hostPath(node), each); !bound) return bound;
    }
    const std::pair<std::string, std::string> terminals[] = {{layout.console(), layout.hostPath("/dev/console")},
                                                             {layout.pts0(), layout.hostPath("/dev/pts/0")}};
    for (const auto &t : terminals) {
        if (Result<> bound = bindWritable(t.first, t.second, each); !bound) return bound;
    }
    if (Result<> bound = bindWritable(layout.hostPath("/dev"), "/dev", each, MS_REC); !bound) return bound;
    if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        return Failure{errnoText("mount tmpfs on /dev/shm")};
    }
    const std::pair<const char *, const char *> links[] = {
        {"/proc/self/fd/0", "/dev/stdin"}, {"/proc/self/fd/1", "/dev/stdout"},
        {"/proc/self/fd/2", "/dev/stderr"}, {"/proc/self/fd", "/dev/fd"}};
    for (const auto &link : links) {
        if (symlink(link.first, link.second) != 0 && errno != EEXIST) {
            return Failure{errnoText(std::string("symlink ") + link.second)};
        }
    }
    return Done{};
}

// A /proc of this namespace only: the lookup and kelto_killAll see our
// processes alone. The kernel log is a FIFO: the real one is read
// destructively and belongs to the host.
Result<> layOutProc(const Config &cfg, const Layout &layout) {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return Failure{errnoText("mount a fresh /proc")};
    }
    // Its kernel settings are the host's: they stay read-only.
    for (const char *knob : {"/proc/sys", "/proc/sysrq-trigger"}) {
        if (access(knob, F_OK) != 0) continue;  // a kernel built without it
        if (Result<> bound = bindOver(knob, knob, MS_REC); !bound) return bound;
        if (cfg.remountEach || setMountReadOnly(knob, true, true) != 0) {
            if (Result<> locked = remount(knob, true); !locked) return locked;
        }
    }
    return bindOver(layout.kmsg(), "/proc/kmsg");
}

// Inside, as PID 1, before the body starts. Gives an fd that keeps the kmsg
// FIFO open for writing, so that a reader never sees its end.
Result<Fd> layOut(const Config &cfg, const Layout &layout) {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return Failure{errnoText("make mounts private")};
    }
    for (Result<> (*step)(const Config &, const Layout &) : {checkMountPoints, layOutFiles, layOutDev, layOutProc}) {
        if (Result<> done = step(cfg, layout); !done) return Failure{done.error()};
    }
    Fd keep(open(layout.kmsg().c_str(), O_RDWR | O_CLOEXEC));
    if (!keep) return Failure{errnoText("open " + layout.kmsg())};
    std::string path;
    for (const std::string &dir : cfg.pathPrepend) path += dir + ":";
    const char *old = getenv("PATH");
    path += old != nullptr ? old : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    setenv("PATH", path.c_str(), 1);
    return keep;
}

volatile sig_atomic_t g_forwardTo = 0;

void forward(int sig) {
    if (g_forwardTo > 0) kill(static_cast<pid_t>(g_forwardTo), sig);
}

// Installs forwarding handlers; returns the old actions for restore().
std::vector<std::pair<int, struct sigaction>> forwardSignals(std::initializer_list<int> sigs) {
    std::vector<std::pair<int, struct sigaction>> old;
    struct sigaction sa {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : sigs) {
        struct sigaction was {};
        sigaction(sig, &sa, &was);
        old.emplace_back(sig, was);
    }
    return old;
}

void restore(const std::vector<std::pair<int, struct sigaction>> &old) {
    for (const auto &entry : old) sigaction(entry.first, &entry.second, nullptr);
}

void report(int fd, const std::string &text) {
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

// PID 1: reaps every process until the body ends, then ends the namespace.
[[noreturn]] void beInit(const Config &cfg, const Layout &layout, Fd &reportFd,
                         const std::function<int()> &body) {
    Result<Fd> laidOut = layOut(cfg, layout);
    if (!laidOut) {
        report(reportFd.get(), laidOut.error());
        _exit(125);
    }
    Fd keep = std::move(*laidOut);
    const pid_t child = fork();
    if (child < 0) {
        report(reportFd.get(), errnoText("fork the sandboxed body"));
        _exit(125);
    }
    if (child == 0) {
        reportFd.reset();
        keep.reset();
        _exit(body());
    }
    reportFd.reset();
    g_forwardTo = child;
    forwardSignals({SIGTERM, SIGINT, SIGHUP});
    int code = 1;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(-1, &status, 0);
        if (done == child) {
            code = exitCodeOf(status);
            break;
        }
        if (done < 0 && errno == ECHILD) break;
    }
    _exit(code);
}

// The real path of an existing directory that lies outside every private
// directory: a private layer bound over a directory hides what lies below it.
Result<std::string> resolve(const std::string &path, const std::string &what) {
    if (path.empty() || path[0] != '/') return Failure{what + " must be an absolute path: " + path};
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) return Failure{errnoText(what + " " + path)};
    if (!isDirectory(buf)) return Failure{what + " " + path + " is not a directory"};
    std::string real = buf;
    if (const std::string *dir = hidingDir(real)) {
        return Failure{what + " " + path + " is in " + *dir + ", which is private inside"};
    }
    return real;
}

// Everything from fd until its end (every writer closed it).
std::string readAll(int fd) {
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buf, static_cast<size_t>(got));
    }
}

// The configuration with every path as the mounts will see it, or why a
// path cannot be used.
Result<Config> resolveConfig(const Config &cfg) {
    if (cfg.stateDir.empty() || cfg.stateDir[0] != '/') {
        return Failure{"the sandbox state directory must be an absolute path"};
    }
    if (const std::string *dir = hidingDir(cfg.stateDir)) {
        return Failure{"the sandbox state directory " + cfg.stateDir + " is in " + *dir + ", which is private inside"};
    }
    if (Result<> prepared = prepareState(Layout(cfg.stateDir)); !prepared) return Failure{prepared.error()};
    Config resolved = cfg;
    std::vector<std::pair<std::string *, const char *>> dirs{{&resolved.stateDir, "the sandbox state directory"}};
    for (std::string &dir : resolved.writable) dirs.emplace_back(&dir, "a directory that stays writable");
    for (const auto &dir : dirs) {
        Result<std::string> real = resolve(*dir.first, dir.second);
        if (!real) return Failure{real.error()};
        *dir.first = *real;
    }
    // What stays reachable is found by its real path, as the mounts see it.
    for (auto *list : {&resolved.pathPrepend, &resolved.reachable}) {
        for (std::string &path : *list) {
            char buf[PATH_MAX];
            if (realpath(path.c_str(), buf) != nullptr) path = buf;
        }
    }
    return resolved;
}

// The middle process: enters the namespaces, starts PID 1 and passes its
// end on. A kill -9 of the caller ends the middle process, and with it PID 1
// and the whole namespace: nothing runs on without its parent.
[[noreturn]] void beMiddle(pid_t caller, const Config &resolved, Fd &reportFd, const std::function<int()> &body) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != caller) _exit(125);
    if (Result<> entered = enterNamespaces(); !entered) {
        report(reportFd.get(), entered.error());
        _exit(125);
    }
    const pid_t init = fork();
    if (init < 0) {
        report(reportFd.get(), errnoText("fork PID 1"));
        _exit(125);
    }
    if (init == 0) {
        // Its parent lies outside the new PID namespace (getppid() is 0 here).
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        beInit(resolved, Layout(resolved.stateDir), reportFd, body);
    }
    reportFd.reset();
    g_forwardTo = init;
    forwardSignals({SIGTERM, SIGINT});
    int status = 0;
    while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(exitCodeOf(status));
}

}  // namespace

Layout::Layout(std::string stateDir) : state_(std::move(stateDir)) {}

std::string Layout::hostPath(const std::string &inside) const { return state_ + "/root" + inside; }

const std::vector<std::string> &privateDirs() {
    static const std::vector<std::string> dirs{"/opt", "/var/log", "/tmp", "/run", "/dev"};
    return dirs;
}

// What lies deeper in another private directory stays reachable (see
// bindPrivate); only the directories themselves and /dev hide a path.
const std::string *hidingDir(const std::string &path) {
    for (const std::string &dir : privateDirs()) {
        if (path == dir || (dir == "/dev" && path.compare(0, dir.size() + 1, dir + "/") == 0)) return &dir;
    }
    return nullptr;
}

std::string unavailableReason() {
    slsys::Pipe pipe;
    if (!slsys::makePipe(&pipe)) return errnoText("pipe");
    const pid_t pid = fork();
    if (pid < 0) return errnoText("fork");
    if (pid == 0) {
        if (Result<> entered = enterNamespaces(); !entered) report(pipe.write.get(), entered.error());
        _exit(0);
    }
    pipe.write.reset();
    const std::string reason = readAll(pipe.read.get());
    waitpid(pid, nullptr, 0);
    return reason;
}

int run(const Config &cfg, const std::function<int()> &body, std::string *error) {
    std::string localError;
    std::string &err = error != nullptr ? *error : localError;
    const Result<Config> resolved = resolveConfig(cfg);
    if (!resolved) {
        err = resolved.error();
        return -1;
    }
    slsys::Pipe report;
    if (!slsys::makePipe(&report)) {
        err = errnoText("pipe");
        return -1;
    }
    fflush(nullptr);
    const pid_t caller = getpid();
    // A middle process enters the namespaces, so that the caller stays where it is.
    const pid_t middle = fork();
    if (middle < 0) {
        err = errnoText("fork");
        return -1;
    }
    if (middle == 0) {
        report.read.reset();
        beMiddle(caller, *resolved, report.write, body);
    }
    report.write.reset();
    const std::string setupError = readAll(report.read.get());
    report.read.reset();

    const sig_atomic_t outer = g_forwardTo;
    g_forwardTo = middle;
    const auto old = forwardSignals({SIGTERM, SIGINT});
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    restore(old);
    g_forwardTo = outer;
    if (!setupError.empty()) {
        err = "sandbox: " + setupError;
        return -1;
    }
    return exitCodeOf(status);
}

}  // namespace sandbox
