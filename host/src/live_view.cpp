/*
 * Carries each datagram from a rule's live socket to its viewer and ends both when either side
 * fails. open() checks the request, sends the header line and puts the view in views_. The
 * service's loop then calls watch() to append two descriptors per view, polls, and hands the same
 * list to serve(). What a viewer cannot take at once waits in the view's Outbox, whose deadline
 * tells the loop when to look again. Leftover socket files are cleared separately by
 * removeStaleLiveSockets().
 */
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

#include "rule_params.h"
#include "unix_address.h"

namespace slhost {

namespace {

// recv() cuts a datagram longer than this.
constexpr size_t kMaxDatagram = 65536;

// The client is moved into the refusal, so the caller gets back the connection it must answer on.
// The newline is added here; texts come without one.
std::optional<LiveViews::Refusal> refusal(Fd client, const std::string &text, int code = kExitRefused) {
    return LiveViews::Refusal{std::move(client), {code, "", text + "\n", nullptr}};
}

// The view's socket, the module's edit, the daemon's reload and its verdict
// take descriptors of their own: a view that would find none is refused as
// what it is, never as a daemon that does not answer.
constexpr int kViewDescriptors = 8;

// Holds all the copies at once, as the view will need them together. They go when held does: this
// is a check of the moment, not a reservation.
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

std::vector<std::string> removeStaleLiveSockets(const std::string &dir) {
    // "<rule>_<connection>.sock", as liveSocketPath() makes them.
    const auto isLiveSocketName = [](const std::string &name) {
        // For "2_15.sock" the underscore is at 1 and the suffix at 4, so "2" and "15" are tested.
        // The last test keeps out a negative connection such as "2_-1.sock".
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
        // Links are not followed, and anything but a socket of this user is left alone.
        if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) continue;
        sockaddr_un addr{};
        if (!unixAddress(path, &addr)) continue;
        // Connecting a datagram socket sends nothing, so a service still bound there receives no
        // message from the probe. Only ECONNREFUSED leads to removal; after other errors the file
        // stays.
        Fd probe(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!probe) continue;
        // Nobody bound to it: its service is gone.
        if (connect(probe.get(), asSockaddr(addr), sizeof addr) != 0 &&
            errno == ECONNREFUSED && unlink(path.c_str()) == 0) {
            removed.push_back(path);
        }
    }
    closedir(d);
    return removed;
}

// own_ is declared before sockets_ and so is built first; the other order would bind the reference
// through a null pointer.
LiveViews::LiveViews(ModuleGate &gate, std::string socketDir)
    : own_(std::make_unique<LiveSockets>(gate, std::move(socketDir))), sockets_(*own_) {}

LiveViews::~LiveViews() { endAll(); }

// No value means there is nothing left to answer: the view runs, or its viewer was gone before the
// header went out.
std::optional<LiveViews::Refusal> LiveViews::open(Fd client, const Message &request) {
    if (request.size() != 2) return refusal(std::move(client), "live needs one rule number");
    const std::optional<int> rule = ruleNumberOf(request[1]);
    if (!rule) {
        return refusal(std::move(client), "live: \"" + request[1].substr(0, 64) +
                                              "\" is not a rule number (rules are numbered from 1)");
    }
    if (!descriptorsLeft(client.get())) {
        return refusal(std::move(client), "live: the service has too few file descriptors left for a view (its limit is " +
                                              descriptorLimit() + "); end a view or a client first");
    }
    LiveSockets::Opened opened = sockets_.open(*rule);
    if (!opened.socket) {
        // Only the daemon's refusal keeps the module's own exit code; the others answer
        // kExitRefused.
        if (opened.why != LiveSockets::Why::kDaemon) return refusal(std::move(client), opened.message);
        Reply r = opened.added;
        r.err = opened.message + "\n";
        // The daemon's words are already part of opened.message.
        r.out.clear();
        return Refusal{std::move(client), r};
    }
    View view;
    view.client = std::move(client);
    view.socket = std::move(opened.socket);
    const LiveViewInfo &info = view.socket->info();
    const std::string header = "live view of rule " + std::to_string(info.rule) + " on connection " +
                               std::to_string(info.connection) + " (" + info.socket + ")\n";
    // Sent once the block is in force: a message sent after the viewer saw
    // this line reaches it.
    view.out.queue(encodeReply({kExitApplied, "", header, opened.added.json}));
    if (!view.out.flush(view.client.get())) {
        end(view);
        return std::nullopt;
    }
    std::lock_guard<std::mutex> hold(lock_);
    views_.push_back(std::move(view));
    return std::nullopt;
}

// The socket goes first, so "Del" has been announced by the time the viewer sees its connection
// close. The null socket also makes info() skip the view.
void LiveViews::end(View &view) {
    view.socket.reset();
    view.client.reset();
}

// Drains the waiting datagrams, one queued message each, then flushes once. An empty datagram is
// passed on like others, not taken as an end. False tells serve() to end the view.
bool LiveViews::pass(View &view) {
    char buf[kMaxDatagram];
    for (;;) {
        const ssize_t got = recv(view.socket->fd(), buf, sizeof buf, 0);
        if (got < 0) break;
        // A viewer this far behind is not reading: it goes, its view ends.
        if (!view.out.queue({std::string(buf, static_cast<size_t>(got))}, kMaxQueuedBytes)) return false;
    }
    // errno is still that of the failed recv(). An empty queue or an interrupted call is no error:
    // poll reports again what still waits.
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    return view.out.flush(view.client.get());
}

void LiveViews::watch(std::vector<pollfd> &fds) const {
    for (const View &v : views_) {
        // The client comes first and the socket second, as serve() expects. POLLOUT is asked for
        // only with lines queued; otherwise a writable client would wake the loop without pause.
        fds.push_back({v.client.get(), static_cast<short>(POLLIN | (v.out.empty() ? 0 : POLLOUT)), 0});
        fds.push_back({v.socket->fd(), POLLIN, 0});
    }
}

Outbox::Clock::time_point LiveViews::deadline() const {
    // Without views this stays at the maximum, which means no deadline.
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
        // View i has its entries at from + 2i and the one after: with from = 2, view 1 is at 4 and
        // 5.
        const short clientEvents = fds[from + 2 * i].revents;
        const short socketEvents = fds[from + 2 * i + 1].revents;
        if ((socketEvents & POLLIN) != 0 && !pass(v)) gone[i] = true;
        if ((clientEvents & POLLOUT) != 0 && !v.out.flush(v.client.get())) gone[i] = true;
        // The viewer sends nothing after its request: anything readable is its end.
        if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) != 0) gone[i] = true;
        if (v.out.stalled(now)) gone[i] = true;
    }
    for (size_t i = 0; i < n; ++i) {
        // end() announces to the module, so it runs before lock_ is taken.
        if (gone[i]) end(views_[i]);
    }
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<View> kept;
    for (size_t i = 0; i < views_.size(); ++i) {
        if (i >= n || !gone[i]) kept.push_back(std::move(views_[i]));
    }
    // kept now holds the old list and is destroyed while lock_ is held; the ended views' sockets
    // are already reset, so no "Del" goes out from here.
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
    for (const View &v : views_) {
        if (v.socket) out.push_back(v.socket->info());  // one that ended is about to go
    }
    return out;
}

}  // namespace slhost
