// A private mount and PID namespace in which the module, the stock-daemon
// stand-in and the daemon run on their real fixed paths without touching the
// machine: private /opt, /var/log, /tmp, /run and /dev, a fresh /proc, and
// stand-ins for /dev/console, /dev/pts/0 and /proc/kmsg that live in a state
// directory on the host, so that they can be read and written from outside.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sandbox {

struct Config {
    // Host directory holding the private layers and the device stand-ins. It
    // is created if absent and kept afterwards, so its files can be read.
    std::string stateDir;
    // Directories put in front of PATH inside, e.g. the one whose syslog-ng is
    // the stock-daemon stand-in.
    std::vector<std::string> pathPrepend;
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

// Empty when run() can work on this machine; otherwise why not, in plain words.
std::string unavailableReason();

// Runs body as the first child of PID 1 of a new PID namespace, in a new mount
// namespace laid out as described above; as root directly, otherwise inside an
// unprivileged user namespace where the system allows one. PID 1 reaps every
// orphan and forwards SIGTERM, SIGINT and SIGHUP to the body; this process
// forwards SIGTERM and SIGINT while it waits. When the body ends, PID 1 ends
// and the kernel ends every process left in the namespace.
// Returns the body's exit code (128 + signal when a signal ended it), or -1
// with *error set when the namespace or its layout cannot be made.
int run(const Config &cfg, const std::function<int()> &body, std::string *error = nullptr);

}  // namespace sandbox
