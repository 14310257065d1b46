#include "live_view.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

namespace slhost {

namespace {

constexpr size_t kMaxDatagram = 65536;

std::optional<LiveViews::Refusal> refusal(Fd client, const std::string &text, int code = kExitRefused) {
    return LiveViews::Refusal{std::move(client), {code, "", "slhost: " + text + "\n", nullptr}};
}

std::optional<int> ruleNumber(const std::string &text) {
    if (text.empty() || text.size() > 7) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    const int n = atoi(text.c_str());
    if (n < 1) return std::nullopt;
    return n;
}

bool exists(const std::string &path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

bool addressOf(const std::string &path, sockaddr_un *addr) {
    *addr = {};
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The view's socket, the module's edit, the daemon's reload and its verdict
// take descriptors of their own: a view that would find none is refused as
// what it is, never as a daemon that does not answer.
constexpr int kViewDescriptors = 8;

bool descriptorsLeft(int fd) {
    std::vector<Fd> held;
    for (int i = 0; i < kViewDescriptors; ++i) {
        held.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!held.back()) return false;
    }
    return true;
}

std::string descriptorLimit() {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 ? std::to_string(limit.rlim_cur) : "unknown";
}

}  // namespace

std::string liveSocketPath(const std::string &dir, int rule, int connection) {
    return dir + "/" + std::to_string(rule) + "_" + std::to_string(connection) + ".sock";
}

std::vector<std::string> removeStaleLiveSockets(const std::string &dir) {
    // "<rule>_<connection>.sock", as liveSocketPath() makes them.
    const auto isLiveSocketName = [](const std::string &name) {
        const size_t underscore = name.find('_');
        const size_t suffix = name.size() >= 5 ? name.size() - 5 : 0;
        return underscore != std::string::npos && suffix > underscore && name.compare(suffix, 5, ".sock") == 0 &&
               isWholeNumber(name.substr(0, underscore)) &&
               isWholeNumber(name.substr(underscore + 1, suffix - underscore - 1)) && name[underscore + 1] != '-';
    };
    std::vector<std::string> removed;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return removed;
    while (const dirent *e = readdir(d)) {
        if (!isLiveSocketName(e->d_name)) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) continue;
        sockaddr_un addr{};
        if (!addressOf(path, &addr)) continue;
        Fd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!probe) continue;
        // Nobody bound to it: its service is gone.
        if (connect(probe.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 &&
            errno == ECONNREFUSED && unlink(path.c_str()) == 0) {
            removed.push_back(path);
        }
    }
    closedir(d);
    return removed;
}

LiveViews::LiveViews(ModuleGate &gate, std::string socketDir) : gate_(gate), socketDir_(std::move(socketDir)) {}

LiveViews::~LiveViews() { endAll(); }

std::optional<LiveViews::Refusal> LiveViews::open(Fd client, const Message &request) {
    if (request.size() != 2) return refusal(std::move(client), "live needs one rule number");
    const std::optional<int> rule = ruleNumber(request[1]);
    if (!rule) {
        return refusal(std::move(client), "live: \"" + request[1].substr(0, 64) +
                                              "\" is not a rule number (rules are numbered from 1)");
    }
    if (views_.size() >= kMaxLiveViews) {
        return refusal(std::move(client), "live: " + std::to_string(views_.size()) +
                                              " live views are open, the most this service keeps at a time (" +
                                              std::to_string(kMaxLiveViews) + "); end one first");
    }
    if (!descriptorsLeft(client.get())) {
        return refusal(std::move(client), "live: the service has too few file descriptors left for a view (its limit is " +
                                              descriptorLimit() + "); end a view or a client first");
    }
    const std::string missing = gate_.ruleMissing(*rule);
    if (!missing.empty()) return refusal(std::move(client), "live: " + missing);

    View view;
    view.rule = *rule;
    // Connection numbers are never reused while the service runs; one whose
    // socket is there already (left by someone else) is passed over.
    do {
        view.connection = nextConnection_++;
        view.path = liveSocketPath(socketDir_, view.rule, view.connection);
    } while (exists(view.path));

    sockaddr_un addr{};
    if (!addressOf(view.path, &addr)) {
        return refusal(std::move(client), "live: socket path " + view.path + " is too long");
    }
    view.socket = Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!view.socket && (errno == EMFILE || errno == ENFILE)) {
        return refusal(std::move(client), "live: the service has no file descriptor left for the view's socket (" +
                                              std::string(strerror(errno)) + "); end a view or a client first");
    }
    if (!view.socket || bind(view.socket.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        return refusal(std::move(client), "live: cannot bind " + view.path + ": " + strerror(errno));
    }
    // Only this user may write to the view (the daemon that feeds it runs as
    // this user in the sandbox, as root on a real system); the directory
    // keeps others out meanwhile (the state directory is its user's only).
    if (chmod(view.path.c_str(), 0600) != 0) {
        const std::string why = strerror(errno);
        unlink(view.path.c_str());
        return refusal(std::move(client), "live: cannot restrict " + view.path + " to its user: " + why);
    }
    view.client = std::move(client);
    const Reply added = gate_.announce(view.rule, view.connection, "Add");
    if (added.exitCode != kExitApplied) {
        // The daemon did not take the web block: no view.
        gate_.announce(view.rule, view.connection, "Del");
        unlink(view.path.c_str());
        Reply r = added;
        r.err = "slhost: live: the daemon did not take the live view's block: " + added.out.substr(8);
        r.out.clear();
        return Refusal{std::move(view.client), r};
    }
    const std::string header = "slhost: live view of rule " + std::to_string(view.rule) + " on connection " +
                               std::to_string(view.connection) + " (" + view.path + ")\n";
    // Sent once the block is in force: a message sent after the viewer saw
    // this line reaches it.
    view.out.queue(encodeReply({kExitApplied, "", header, added.json}));
    if (!view.out.flush(view.client.get())) {
        end(view);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> hold(lock_);
    views_.push_back(std::move(view));
    return std::nullopt;
}

void LiveViews::end(View &view) {
    gate_.announce(view.rule, view.connection, "Del");
    view.socket.reset();
    unlink(view.path.c_str());
    view.client.reset();
}

bool LiveViews::pass(View &view) {
    char buf[kMaxDatagram];
    for (;;) {
        const ssize_t got = recv(view.socket.get(), buf, sizeof buf, 0);
        if (got < 0) break;
        // A viewer this far behind is not reading: it goes, its view ends.
        if (!view.out.queue({std::string(buf, static_cast<size_t>(got))}, kMaxQueuedBytes)) return false;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    return view.out.flush(view.client.get());
}

void LiveViews::watch(std::vector<pollfd> &fds) const {
    for (const View &v : views_) {
        fds.push_back({v.client.get(), static_cast<short>(POLLIN | (v.out.empty() ? 0 : POLLOUT)), 0});
        fds.push_back({v.socket.get(), POLLIN, 0});
    }
}

Outbox::Clock::time_point LiveViews::deadline() const {
    Outbox::Clock::time_point first = Outbox::Clock::time_point::max();
    for (const View &v : views_) first = std::min(first, v.out.deadline());
    return first;
}

void LiveViews::serve(const std::vector<pollfd> &fds, size_t from) {
    // watch() and serve() see the same list: views only change here and in open().
    const size_t n = views_.size();
    const auto now = Outbox::Clock::now();
    std::vector<bool> gone(n, false);
    for (size_t i = 0; i < n && from + 2 * i + 1 < fds.size(); ++i) {
        View &v = views_[i];
        const short clientEvents = fds[from + 2 * i].revents;
        const short socketEvents = fds[from + 2 * i + 1].revents;
        if ((socketEvents & POLLIN) != 0 && !pass(v)) gone[i] = true;
        if ((clientEvents & POLLOUT) != 0 && !v.out.flush(v.client.get())) gone[i] = true;
        // The viewer sends nothing after its request: anything readable is its end.
        if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) != 0) gone[i] = true;
        if (v.out.stalled(now)) gone[i] = true;
    }
    for (size_t i = 0; i < n; ++i) {
        if (gone[i]) end(views_[i]);
    }
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<View> kept;
    for (size_t i = 0; i < views_.size(); ++i) {
        if (i >= n || !gone[i]) kept.push_back(std::move(views_[i]));
    }
    views_.swap(kept);
}

void LiveViews::endAll() {
    for (View &v : views_) end(v);
    std::lock_guard<std::mutex> hold(lock_);
    views_.clear();
}

std::vector<LiveViewInfo> LiveViews::info() const {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<LiveViewInfo> out;
    for (const View &v : views_) out.push_back({v.rule, v.connection, v.path});
    return out;
}

}  // namespace slhost
