// A private mount and PID namespace in which the module, the stock-daemon
// stand-in and the daemon run on their real fixed paths without changing the
// machine:
// - the whole host file system is read-only inside (every mount, recursively:
//   mount_setattr(2) on /, or a read-only bind remount of each mount where the
//   kernel lacks it), so a write outside the places below fails with EROFS;
// - /opt, /var/log, /tmp, /run and /dev are private and writable: each is a
//   bind of <state>/root/<dir>, so what is written there can be read from
//   outside afterwards. They must exist on the host: the sandbox makes no
//   mount point there;
// - the state directory and the directories of Config::writable stay writable
//   (mounts below them stay read-only);
// - what must stay reachable and lies below a private directory (the state
//   directory, the writable and PATH directories, Config::reachable: a
//   checkout under /tmp, say) keeps its place: its entry in that directory is
//   bound back over the private layer, read-only unless it is writable above;
// - a fresh /proc of the new PID namespace, with /proc/sys read-only and
//   /proc/kmsg a FIFO of the state directory; /dev/console and /dev/pts/0 are
//   files of the state directory; /dev/null, zero, full, random, urandom and
//   tty are the host's nodes.
// Read-only rather than an overlay of /: an overlay cannot take the host's
// submounts along, and nothing inside needs to write elsewhere.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sandbox {

struct Config {
    // Host directory holding the private layers and the device stand-ins. It
    // is created if absent and kept afterwards, so its files can be read. It
    // must be absolute and neither be a private directory nor lie in /dev.
    std::string stateDir;
    // Directories put in front of PATH inside, e.g. the one whose syslog-ng is
    // the stock-daemon stand-in.
    std::vector<std::string> pathPrepend;
    // Existing host directories, besides the state directory, that stay
    // writable inside (say, where a service keeps its database and socket).
    // Each must be absolute and neither be a private directory nor lie in /dev.
    std::vector<std::string> writable;
    // Existing host paths that must stay reachable inside, read-only (say,
    // the module a service loads once it is inside).
    std::vector<std::string> reachable;
    // Make the host read-only by remounting each mount, the way taken where
    // the kernel has no mount_setattr (before 5.12), even where it has one.
    bool remountEach = false;
};

// Where the things inside are found from outside (and, as the same host
// paths, from inside too).
class Layout {
public:
    explicit Layout(std::string stateDir);

    const std::string &stateDir() const { return state_; }
    // The host directory that appears at a layered path inside (/opt, /var/log,
    // /tmp, /run, /dev), followed by the rest of the path:
    // hostPath("/opt/brevok/etc/syslog-ng.conf") is <state>/root/opt/brevok/etc/syslog-ng.conf.
    std::string hostPath(const std::string &inside) const;
    std::string logSocket() const { return hostPath("/dev/log"); }
    std::string console() const { return state_ + "/console"; }  // /dev/console inside
    std::string pts0() const { return state_ + "/pts0"; }        // /dev/pts/0 inside
    std::string kmsg() const { return state_ + "/kmsg"; }        // FIFO read as /proc/kmsg inside

private:
    std::string state_;
};

// The directories that are private inside, each backed by <state>/root/<dir>.
const std::vector<std::string> &privateDirs();

// The private directory that would hide path inside (path is one of them, or
// lies in /dev), or null: such a path cannot be reached from inside.
const std::string *hidingDir(const std::string &path);

// Empty when run() can work on this machine; otherwise why not, in plain words.
std::string unavailableReason();

// Runs body as the first child of PID 1 of a new PID namespace, in a new mount
// namespace laid out as described above; as root directly, otherwise inside an
// unprivileged user namespace where the system allows one. PID 1 reaps every
// orphan and forwards SIGTERM, SIGINT and SIGHUP to the body; this process
// forwards SIGTERM and SIGINT while it waits. When the body ends, PID 1 ends
// and the kernel ends every process left in the namespace. A caller killed
// outright (SIGKILL) takes the namespace with it (parent-death signals).
// Returns the body's exit code (128 + signal when a signal ended it), or -1
// with *error set when the namespace or its layout cannot be made.
int run(const Config &cfg, const std::function<int()> &body, std::string *error = nullptr);

}  // namespace sandbox
