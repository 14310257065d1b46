#include "web/rule_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "unique_fd.h"
#include "unix_address.h"
#include "web/access.h"

namespace slhost::web {

namespace {

// A missing key and an empty value look the same to the callers.
std::string valueOf(const std::map<std::string, std::string> &values, const char *name) {
    auto it = values.find(name);
    return it == values.end() ? "" : it->second;
}

slsys::Result<> sendUser(const std::string &path, const std::string &line) {
    sockaddr_un addr{};
    if (!unixAddress(path, &addr)) return slsys::Failure{path + ": path too long"};
    const Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const bool good = fd && connect(fd.get(), asSockaddr(addr), sizeof addr) == 0 &&
                      send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    if (!good) return slsys::Failure{"cannot send to " + path + ": " + strerror(errno)};
    return slsys::Done{};
}

slsys::Result<> sendKernel(const std::string &path, const std::string &line) {
    const Fd fd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    const bool good = fd && write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    if (!good) return slsys::Failure{"cannot write to " + path + ": " + strerror(errno)};
    return slsys::Done{};
}

// A file that does not exist yet counts as 0 bytes, so one the daemon creates for this message is
// searched from its start.
off_t sizeOf(const std::string &path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// Each call reads again from the same offset, so a line that was half written on one pass is found
// whole on a later one.
bool holdsAfter(const std::string &path, off_t from, const std::string &part) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    if (sizeOf(path) >= from) in.seekg(from);  // a rotated or cut file is read whole
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(part) != std::string::npos;
}

// A remote rule's messages can be read back only where they go to this
// machine and nobody else listens there: then the probe takes the port for
// the length of the test. The descriptor, or why not.
slsys::Result<Fd> listenLikeTheRemote(const std::string &host, const std::string &port) {
    in_addr address{};
    const long number = strtol(port.c_str(), nullptr, 10);
    if (inet_aton(host.c_str(), &address) == 0 || (ntohl(address.s_addr) >> 24) != 127 || number < 1 ||
        number > 65535) {
        return slsys::Failure{"a remote host other than this machine cannot be read back by this page"};
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr = address;
    at.sin_port = htons(static_cast<uint16_t>(number));
    Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // From the bind on, the kernel queues datagrams for this socket, so one that comes before
    // datagramHolds() runs is kept.
    if (fd && bind(fd.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0) return fd;
    return slsys::Failure{host + ":" + port + " has a listener of its own, which this page cannot read (" +
                          strerror(errno) + ")"};
}

// Waits up to the deadline for a datagram holding part.
bool datagramHolds(int fd, const std::string &part, std::chrono::steady_clock::time_point deadline) {
    char buf[4096];
    for (;;) {
        // Worked out again each round, because other messages may arrive on the port and must not
        // extend the wait. Datagrams without the marker are read and dropped.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)).find(part) != std::string::npos) return true;
    }
}

using Clock = std::chrono::steady_clock;

// Where the rule's messages can be read back: a file, the console, the
// terminal, or the remote's port taken for the test; why not, when nowhere.
struct ReadBack {
    std::string where;
    Fd listener;  // the remote's datagrams
    std::string unreadable;
};

ReadBack readBackOf(const std::map<std::string, std::string> &values, const ProbePaths &paths) {
    ReadBack b;
    const std::string dest = valueOf(values, "Destination");
    if (dest == "file") {
        std::string location = valueOf(values, "Location");
        while (location.size() > 1 && location.back() == '/') location.pop_back();
        b.where = location + "/" + valueOf(values, "Name");
    } else if (dest == "console") {
        b.where = paths.console;
    } else if (dest == "telnet") {
        b.where = paths.terminal;
    } else if (dest == "remote") {
        slsys::Result<Fd> taken = listenLikeTheRemote(valueOf(values, "RemoteHost"), valueOf(values, "RemotePort"));
        if (taken) {
            b.listener = std::move(*taken);
            b.where = valueOf(values, "RemoteHost") + ":" + valueOf(values, "RemotePort");
        } else {
            b.unreadable = taken.error();
        }
    }
    return b;
}

// The message where the rule's source takes it, at the syslog severity
// that the rule's level stands for.
slsys::Result<> sendAsTheRuleTakes(const std::map<std::string, std::string> &values, const ProbePaths &paths,
                                   int severity, const std::string &text) {
    if (valueOf(values, "Source") == "kernel") {
        return sendKernel(paths.kernelLog, "<" + std::to_string(severity) + ">" + text + "\n");
    }
    return sendUser(paths.userSocket, "<" + std::to_string(8 + severity) + ">slhost-test: " + text + "\n");
}

// How long to look: the limit, unless the daemon holds its messages for a
// failing destination until it reopens it: then that, where it comes within
// the limit, else a short look.
Clock::time_point deadlineOf(Clock::time_point start, std::chrono::milliseconds limit,
                             const std::optional<DestinationState> &before) {
    if (!before || !before->failing()) return start + limit;
    const auto reopen = std::chrono::seconds(std::max<time_t>(0, before->reopenAt - time(nullptr))) +
                        std::chrono::milliseconds(1500);
    return start + (before->reopenAt > 0 && reopen <= limit + std::chrono::milliseconds(1500)
                        ? Clock::duration(reopen)
                        : Clock::duration(std::chrono::milliseconds(300)));
}

// Whether the message came, looked for until the deadline after size bytes
// of the file, or in the remote's datagrams.
bool awaitArrival(ReadBack &b, off_t size, const std::string &nonce, Clock::time_point deadline) {
    if (b.listener) {
        const bool arrived = datagramHolds(b.listener.get(), nonce, deadline);
        b.listener.reset();
        return arrived;
    }
    bool arrived = false;
    while (!(arrived = holdsAfter(b.where, size, nonce))) {
        if (Clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return arrived;
}

// The outcome of a message looked for, in the page's words: what the daemon
// reported before and after tells a held or dropped message from a lost one.
void wordOutcome(ProbeResult &r, const std::string &dest, const std::optional<DestinationState> &before,
                 std::chrono::seconds lookedFor) {
    const std::string at = dest == "remote" ? " at " : " in ";
    if (r.arrived) {
        r.outcome = kArrived;
        r.message = "arrived" + at + r.where + " after " + std::to_string(r.waitedMs) + " ms";
        return;
    }
    const std::optional<DestinationState> &after = r.destination;
    if (after && after->failing()) {
        const bool suspended = after->suspendedAt(time(nullptr));
        r.outcome = suspended ? kSuspended : kFailingDest;
        r.message = suspended ? "not delivered yet: the daemon has suspended " + after->place() + " until " +
                                    after->until + " (" + after->reason + " since " + after->since +
                                    "); the message waits in its queue"
                              : "not delivered: the daemon reports " + after->place() + " failing since " +
                                    after->since + " (" + after->reason + "); the message waits in its queue";
        return;
    }
    if (after && before && after->counters && before->counters && after->counters->dropped > before->counters->dropped) {
        r.outcome = kDropped;
        r.message = "dropped by the daemon: the dropped counter of " + after->place() + " went from " +
                    std::to_string(before->counters->dropped) + " to " + std::to_string(after->counters->dropped);
        return;
    }
    r.outcome = kMissing;
    r.message = "did not arrive" + at + r.where + " within " + std::to_string(lookedFor.count()) + " s";
}

}  // namespace

int severityOf(const std::string &level, const std::vector<std::string> &levels) {
    for (size_t i = 0; i < levels.size(); ++i) {
        if (levels[i] == level) return static_cast<int>(levels.size() - 1 - i);
    }
    return -1;
}

ProbeResult probeRule(int rule, const std::map<std::string, std::string> &values,
                      const std::vector<std::string> &levels, const ProbePaths &paths,
                      std::chrono::milliseconds limit, const DestinationProbe &destination) {
    ProbeResult r;
    const std::string level = valueOf(values, "Level");
    const int severity = severityOf(level, levels);
    if (severity < 0) {
        r.message = "rule " + std::to_string(rule) + " has no known level (\"" + level + "\")";
        return r;
    }
    const std::string nonce = makeToken().substr(0, 12);
    const std::string filter = valueOf(values, "FilterText");
    r.text = "slhost test message " + nonce + " for rule " + std::to_string(rule) + (filter.empty() ? "" : " " + filter);

    const std::string dest = valueOf(values, "Destination");
    ReadBack readBack = readBackOf(values, paths);
    r.where = readBack.where;
    r.checked = !r.where.empty();
    const off_t size = r.checked && !readBack.listener ? sizeOf(r.where) : 0;

    const std::optional<DestinationState> before = destination ? destination() : std::nullopt;
    const slsys::Result<> sent = sendAsTheRuleTakes(values, paths, severity, r.text);
    r.sent = sent.ok();
    if (!sent) {
        r.message = sent.error();
        return r;
    }
    if (!r.checked) {
        r.outcome = kUnreadable;
        r.message = "sent; " + (readBack.unreadable.empty()
                                    ? "a " + dest + " destination is not one this page can read back"
                                    : readBack.unreadable);
        if (destination) r.destination = destination();
        if (r.destination && r.destination->state != kUnknownState) {
            r.message += " (the daemon reports it " + r.destination->words() + ")";
        }
        return r;
    }
    const auto start = Clock::now();
    const auto deadline = deadlineOf(start, limit, before);
    r.arrived = awaitArrival(readBack, size, nonce, deadline);
    r.waitedMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    if (destination) r.destination = destination();
    wordOutcome(r, dest, before, std::chrono::duration_cast<std::chrono::seconds>(deadline - start));
    return r;
}

}  // namespace slhost::web
