#include "live_view.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "rule_params.h"

namespace slhost {

namespace {

constexpr size_t kMaxDatagram = 65536;

void refuse(int fd, const std::string &text) {
    writeMessage(fd, encodeReply({1, "", "slhost: " + text + "\n"}));
    close(fd);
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

}  // namespace

std::string liveSocketPath(const std::string &dir, int rule, int connection) {
    return dir + "/" + std::to_string(rule) + "_" + std::to_string(connection) + ".sock";
}

LiveViews::LiveViews(ModuleSession &session, DataModelStore &store, DaemonSettle *settle,
                     std::string socketDir)
    : session_(session), store_(store), settle_(settle), socketDir_(std::move(socketDir)) {}

LiveViews::~LiveViews() { endAll(); }

void LiveViews::open(int clientFd, const Message &request) {
    if (request.size() != 2) return refuse(clientFd, "live needs one rule number");
    const std::optional<int> rule = ruleNumber(request[1]);
    if (!rule) return refuse(clientFd, "live: \"" + request[1] + "\" is not a rule number");
    if (!store_.rule(*rule)) return refuse(clientFd, "live: no rule " + std::to_string(*rule));

    View view;
    view.rule = *rule;
    // Connection numbers are never reused while the service runs; one whose
    // socket is there already (left by someone else) is passed over.
    do {
        view.connection = nextConnection_++;
        view.path = liveSocketPath(socketDir_, view.rule, view.connection);
    } while (exists(view.path));

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (view.path.size() >= sizeof addr.sun_path) return refuse(clientFd, "live: socket path " + view.path + " is too long");
    memcpy(addr.sun_path, view.path.c_str(), view.path.size() + 1);
    view.socket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (view.socket < 0 || bind(view.socket, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        const std::string why = strerror(errno);
        if (view.socket >= 0) close(view.socket);
        return refuse(clientFd, "live: cannot bind " + view.path + ": " + why);
    }
    // The daemon's web block has to be able to connect.
    chmod(view.path.c_str(), 0666);
    view.client = clientFd;
    const std::string header = "slhost: live view of rule " + std::to_string(view.rule) + " on connection " +
                               std::to_string(view.connection) + " (" + view.path + ")\n";
    announce(view, "Add");
    views_.push_back(view);
    // Sent once the block is in force: a message sent after the viewer saw
    // this line reaches it.
    if (!writeMessage(clientFd, encodeReply({0, "", header}))) {
        end(views_.back());
        views_.pop_back();
    }
}

void LiveViews::announce(const View &view, const char *action) {
    NotifyParams params;
    params.add("Objname", instancePath(view.rule));
    params.add("ConnInstance", std::to_string(view.connection));
    params.add("Action", action);
    if (settle_ != nullptr) settle_->mark();
    session_.notify(params);
    if (settle_ != nullptr) settle_->waitStartedOrReloaded();
}

void LiveViews::end(View &view) {
    announce(view, "Del");
    close(view.socket);
    unlink(view.path.c_str());
    close(view.client);
    view.client = view.socket = -1;
}

bool LiveViews::pass(View &view) {
    char buf[kMaxDatagram];
    for (;;) {
        const ssize_t got = recv(view.socket, buf, sizeof buf, 0);
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (!writeMessage(view.client, {std::string(buf, static_cast<size_t>(got))})) return false;
    }
}

void LiveViews::watch(std::vector<pollfd> &fds) const {
    for (const View &v : views_) {
        fds.push_back({v.client, POLLIN, 0});
        fds.push_back({v.socket, POLLIN, 0});
    }
}

void LiveViews::serve(const std::vector<pollfd> &fds, size_t from) {
    // watch() and serve() see the same list: views only change here and in open().
    const size_t n = views_.size();
    std::vector<bool> gone(n, false);
    for (size_t i = 0; i < n && from + 2 * i + 1 < fds.size(); ++i) {
        View &v = views_[i];
        const short clientEvents = fds[from + 2 * i].revents;
        const short socketEvents = fds[from + 2 * i + 1].revents;
        if ((socketEvents & POLLIN) != 0 && !pass(v)) gone[i] = true;
        // The viewer sends nothing after its request: anything readable is its end.
        if ((clientEvents & (POLLIN | POLLHUP | POLLERR)) != 0) gone[i] = true;
    }
    std::vector<View> kept;
    for (size_t i = 0; i < views_.size(); ++i) {
        if (i < n && gone[i]) {
            end(views_[i]);
        } else {
            kept.push_back(views_[i]);
        }
    }
    views_.swap(kept);
}

void LiveViews::endAll() {
    for (View &v : views_) end(v);
    views_.clear();
}

}  // namespace slhost
