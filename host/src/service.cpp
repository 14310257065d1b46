#include "service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon_watch.h"
#include "datamodel_store.h"
#include "framework.h"
#include "module_loader.h"
#include "paths.h"
#include "protocol.h"
#include "live_view.h"
#include "module_gate.h"
#include "outbox.h"
#include "unique_fd.h"
#include "request_handler.h"
#include "sandbox.h"
#include "rule_params.h"
#include "stock_daemon.h"
#include "web/gate_feed.h"
#include "web/web_server.h"

namespace slhost {

namespace {

class ServeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

volatile sig_atomic_t g_endAsked = 0;
int g_wakeFd = -1;  // write end of the self-pipe

void onSignal(int sig) {
    if (sig == SIGTERM || sig == SIGINT) g_endAsked = 1;
    const int saved = errno;
    const char byte = 0;
    ssize_t ignored = write(g_wakeFd, &byte, 1);
    (void)ignored;
    errno = saved;
}

// Made here if missing; an existing one must be ours and closed to others.
void ensureRuntimeDir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw ServeError("cannot make runtime directory " + dir + ": " + strerror(errno));
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) {
        throw ServeError("cannot read runtime directory " + dir + ": " + strerror(errno));
    }
    if (!S_ISDIR(st.st_mode)) throw ServeError("runtime directory " + dir + " is not a directory");
    if (st.st_uid != getuid()) throw ServeError("runtime directory " + dir + " belongs to another user");
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw ServeError("runtime directory " + dir + " has mode " + mode +
                         "; only its user may reach it (0700)");
    }
}

// Makes dir (and what is above it) for its user only, or takes group's and
// others' access from one of ours; "" or why not.
std::string makePrivateDir(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    if (ec) return "cannot make " + std::filesystem::path(dir).parent_path().string() + ": " + ec.message();
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "cannot make " + dir + ": " + strerror(errno);
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return "cannot read " + dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    if ((st.st_mode & 077) != 0 && st.st_uid == getuid() && chmod(dir.c_str(), st.st_mode & 07700) != 0) {
        return "cannot close " + dir + " to others: " + strerror(errno);
    }
    return "";
}

sockaddr_un addressOf(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) throw ServeError("socket path " + path + " is too long");
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

class Listener {
public:
    explicit Listener(const std::string &path) : path_(path) {
        const sockaddr_un addr = addressOf(path);
        {
            // A socket left by a service that died is removed; a live one is not.
            const Fd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!probe) throw ServeError(std::string("socket: ") + strerror(errno));
            if (connect(probe.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) {
                throw ServeError("a service already runs on " + path);
            }
        }
        unlink(path.c_str());
        fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd_) throw ServeError(std::string("socket: ") + strerror(errno));
        if (bind(fd_.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
            listen(fd_.get(), 8) != 0) {
            throw ServeError("cannot listen on " + path + ": " + strerror(errno));
        }
        bound_ = true;
    }
    ~Listener() {
        if (bound_) unlink(path_.c_str());
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int fd() const { return fd_.get(); }

private:
    std::string path_;
    Fd fd_;
    bool bound_ = false;
};

void reapChildren() {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
}

void installSignals(int wakeFd) {
    g_wakeFd = wakeFd;
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

// The pid that signals act on, for scripts: written when the service is
// ready, removed when it ends cleanly.
class PidFile {
public:
    PidFile(std::string path, pid_t pid) : path_(std::move(path)) {
        const std::string part = path_ + ".part";
        FILE *f = fopen(part.c_str(), "we");
        if (f == nullptr) throw ServeError("cannot write " + part + ": " + strerror(errno));
        fprintf(f, "%ld\n", static_cast<long>(pid));
        if (fclose(f) != 0 || rename(part.c_str(), path_.c_str()) != 0) {
            throw ServeError("cannot write " + path_ + ": " + strerror(errno));
        }
    }
    ~PidFile() { unlink(path_.c_str()); }
    PidFile(const PidFile &) = delete;
    PidFile &operator=(const PidFile &) = delete;

private:
    std::string path_;
};

using Clock = std::chrono::steady_clock;
// A client has this long to send its whole request.
constexpr auto kRequestDeadline = std::chrono::seconds(5);

// A client's connection: its request read as it arrives, then its reply
// written as the client takes it. Neither ever waits, so that a slow,
// silent or non-reading client holds nobody else up.
struct Connection {
    Fd fd;
    std::string bytes;
    Clock::time_point deadline;  // for the whole request
    bool replying = false;
    Outbox out;

    void reply(const Reply &r) {
        replying = true;
        out.queue(encodeReply(r));
        if (!out.flush(fd.get()) || out.empty()) fd.reset();
    }
    Clock::time_point due() const { return replying ? out.deadline() : deadline; }
};

// A descriptor kept for the moment when no other is left: given up, it
// lets the service take a connection and tell its client why not.
class SpareFd {
public:
    SpareFd() { take(); }
    void release() { fd_.reset(); }
    void take() {
        if (!fd_) fd_.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

private:
    Fd fd_;
};

// Takes a new connection, from our own user only; others are told why not.
void accept(int listenFd, std::vector<Connection> &connections, SpareFd &spare) {
    Fd fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!fd && (errno == EMFILE || errno == ENFILE)) {
        // Else the waiting client would keep the listener readable for good.
        const std::string why = strerror(errno);
        spare.release();
        Connection refused{Fd(accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)), "", Clock::now(), false,
                           Outbox()};
        if (refused.fd) {
            refused.reply({kExitRefused, "",
                           "slhost: refused: the service has no file descriptor left (" + why +
                               "); try again once a client or a live view has ended\n",
                           nullptr});
        }
        refused.fd.reset();
        spare.take();
        return;
    }
    if (!fd) return;
    Connection c{std::move(fd), "", Clock::now() + kRequestDeadline, false, Outbox()};
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(c.fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
        c.reply({kExitRefused, "",
                 "slhost: refused: this service answers only its own user (uid " + std::to_string(getuid()) + ")\n",
                 nullptr});
    }
    if (c.fd) connections.push_back(std::move(c));
}

// Reads what the client sent; once the request is whole it runs, one at a
// time through the gate. A request cut off, or beyond the limits, never runs.
void readRequest(Connection &c, ModuleGate &gate, LiveViews &views) {
    char buf[4096];
    bool closed = false;
    for (;;) {
        const ssize_t got = read(c.fd.get(), buf, sizeof buf);
        if (got > 0) {
            c.bytes.append(buf, static_cast<size_t>(got));
            if (c.bytes.size() > kMaxRequestBytes) break;
            continue;
        }
        if (got == 0) closed = true;
        if (got < 0 && errno == EINTR) continue;
        break;
    }
    Message request;
    switch (parseMessage(c.bytes, request)) {
        case Parse::kIncomplete:
            if (closed) c.reply({kExitRefused, "", "slhost: request cut off; nothing was done\n", nullptr});
            return;
        case Parse::kMalformed:
            c.reply({kExitRefused, "",
                     "slhost: malformed or oversized request (at most " + std::to_string(kMaxRequestBytes) +
                         " bytes); nothing was done\n",
                     nullptr});
            return;
        case Parse::kComplete:
            break;
    }
    c.bytes.clear();
    const Command *command = request.empty() ? nullptr : findCommand(request[0]);
    if (command != nullptr && command->keepsConnection) {
        std::optional<LiveViews::Refusal> refused = views.open(std::move(c.fd), request);
        if (refused) {
            c.fd = std::move(refused->client);
            c.reply(refused->reply);
        }
        return;
    }
    c.reply(gate.run(request));
}

// Serves the connections that poll found ready from index from; drops those
// whose time ran out and those that are done.
void serveConnections(std::vector<Connection> &connections, const std::vector<pollfd> &fds, size_t from,
                      ModuleGate &gate, LiveViews &views) {
    const auto now = Clock::now();
    for (size_t i = 0; i < connections.size() && from + i < fds.size(); ++i) {
        Connection &c = connections[i];
        const short events = fds[from + i].revents;
        if (c.replying) {
            // Written as far as the client takes it; gone once whole, or
            // when the client takes nothing for too long.
            if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0 && (!c.out.flush(c.fd.get()) || c.out.empty())) {
                c.fd.reset();
            } else if (c.out.stalled(now)) {
                c.fd.reset();
            }
        } else if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readRequest(c, gate, views);
        } else if (now >= c.deadline) {
            c.fd.reset();  // silent: no request, no answer
        }
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection &c) { return !c.fd; }),
                      connections.end());
}

int pollTimeout(const std::vector<Connection> &connections, const LiveViews &views) {
    Clock::time_point first = views.deadline();
    for (const Connection &c : connections) first = std::min(first, c.due());
    if (first == Clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left) + 1);
}

// Tells the parent of a detached service how the start went: a NUL byte and
// what the service says at its start for ready, else the reason. One write of
// less than a pipe's atomic size, so the parent reads it whole.
void report(Fd fd, const std::string &text) {
    if (!fd) return;
    ssize_t ignored = write(fd.get(), text.data(), text.size());
    (void)ignored;
}

int waitForChild(Fd readFd, pid_t child) {
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(readFd.get(), buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<size_t>(got));
        // Ready: the notes come between two NUL bytes (the sandbox's other
        // processes hold the pipe too, so its end never comes).
        if (text[0] == '\0' && text.size() > 1 && text.back() == '\0') break;
    }
    readFd.reset();
    if (text.empty() || text[0] != '\0') {
        fprintf(stderr, "%s", text.empty() ? "slhost: the service ended before it was ready\n" : text.c_str());
        waitpid(child, nullptr, 0);
        return 1;
    }
    printf("%sslhost: service detached (pid %ld)\n", text.substr(1, text.size() - 2).c_str(),
           static_cast<long>(child));
    return 0;
}

void toDevNull() {
    const Fd nul(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nul) return;
    for (int fd : {0, 1, 2}) dup2(nul.get(), fd);
}

// What the service says at its start: on standard output, or, for a detached
// service, handed to the parent with the ready report.
class StartNotes {
public:
    explicit StartNotes(Fd readyFd) : readyFd_(std::move(readyFd)) {}
    void say(const std::string &line) {
        if (readyFd_) {
            text_ += line + "\n";
        } else {
            printf("%s\n", line.c_str());
            fflush(stdout);
        }
    }
    // A failed start: the reason, to the parent or standard error.
    int fail(const std::string &why) {
        const std::string line = "slhost: " + why + "\n";
        if (readyFd_) {
            report(std::move(readyFd_), line);
        } else {
            fputs(line.c_str(), stderr);
        }
        return 1;
    }
    // Ready: a detached service's output goes nowhere from here on.
    void ready() {
        if (!readyFd_) return;
        report(std::move(readyFd_), std::string(1, '\0') + text_ + std::string(1, '\0'));
        toDevNull();
    }

private:
    Fd readyFd_;
    std::string text_;
};

// The page, when --http asks for it: its requests and its live views reach
// the module through the gate, one at a time with every other client's.
std::unique_ptr<web::WebServer> startPage(const ServeOptions &options, ModuleGate &gate, RequestHandler &handler,
                                          web::GateFeeds &feeds, StartNotes &notes,
                                          const LoadedModule &module) {
    if (options.http.empty()) return nullptr;
    std::string error;
    const std::optional<web::HttpAddress> address = web::parseHttpAddress(options.http, &error);
    if (!address) throw ServeError(error);
    web::WebOptions w;
    w.address = *address;
    w.names = options.httpNames;
    w.ask = [&gate](const Message &request) { return gate.run(request); };
    // A change with the file before and after it, in one hold of the gate.
    w.askTogether = [&gate, &handler](const std::vector<Message> &requests) {
        return gate.locked([&] {
            std::vector<Reply> replies;
            for (const Message &m : requests) replies.push_back(handler.handle(m));
            return replies;
        });
    };
    w.openFeed = [&feeds](int rule) { return feeds.open(rule); };
    w.changes = &handler.changes();
    w.modulePath = options.modulePath;
    w.levels = module.levels();
    w.controlSocket = stockdaemon::kControlSocket;
    w.ctlPath = stockdaemon::kCtlPath;
    if (!options.system) w.daemonLog = std::string(stockdaemon::kDefaultRunDir) + "/" + stockdaemon::kDaemonLogName;
    auto page = std::make_unique<web::WebServer>(w);
    if (!page->bind(&error)) throw ServeError(error);
    notes.say("slhost: page at " + page->url());
    return page;
}

// The service loop: the module loaded, requests one at a time, live views
// alongside. Runs inside the sandbox unless --system.
ServiceFacts factsOf(const ServeOptions &options, const LoadedModule &module) {
    ServiceFacts facts;
    facts.pid = options.servicePid > 0 ? options.servicePid : getpid();
    facts.modulePath = module.path();
    facts.entryName = module.entryName();
    facts.moduleArchitecture = module.architecture();
    facts.dbPath = options.dbPath;
    facts.socketPath = socketPath(options.runtimeDir);
    if (!options.system) {
        facts.daemonLog = std::string(stockdaemon::kDefaultRunDir) + "/" + stockdaemon::kDaemonLogName;
        facts.sandboxed = true;
        facts.destinations = std::make_shared<DestinationWatch>(stockdaemon::kCtlPath, stockdaemon::kControlSocket,
                                                                facts.daemonLog);
    }
    return facts;
}

// Requests, one at a time through the gate, and live views alongside, until
// a signal or a client ends the service.
void serveUntilEnd(const Listener &listener, int wakeFd, ModuleGate &gate, LiveViews &views) {
    std::vector<Connection> connections;
    std::vector<pollfd> fds;
    SpareFd spare;
    while (!g_endAsked && !gate.shutdownAsked()) {
        fds.assign({{listener.fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}});
        for (const Connection &c : connections) fds.push_back({c.fd.get(), static_cast<short>(c.replying ? POLLOUT : POLLIN), 0});
        const size_t viewsFrom = fds.size();
        views.watch(fds);
        const int n = poll(fds.data(), fds.size(), pollTimeout(connections, views));
        char drain[64];
        while (read(wakeFd, drain, sizeof drain) > 0) {
        }
        reapChildren();
        if (n < 0) continue;
        if (g_endAsked) break;
        views.serve(fds, viewsFrom);
        serveConnections(connections, fds, 2, gate, views);
        if ((fds[0].revents & POLLIN) != 0) accept(listener.fd(), connections, spare);
        reapChildren();
    }
}

// The service: the module loaded, the database open, the socket listening.
// Runs inside the sandbox unless --system.
int runService(const ServeOptions &options, StartNotes &notes) {
    // The device has the module's directory; the sandbox's fresh /opt does not.
    if (!options.system) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(slhost::kConfPath).parent_path(), ec);
        if (ec) return notes.fail(std::string("cannot make the module's directory: ") + ec.message());
    }
    static slsys::Pipe wake;  // the signal handlers write to it until the process ends
    if (!wake.read && !slsys::makePipe(&wake, O_CLOEXEC | O_NONBLOCK)) {
        return notes.fail(std::string("pipe: ") + strerror(errno));
    }
    installSignals(wake.write.get());
    try {
        LoadedModule module(options.modulePath);
        DataModelStore store(options.dbPath);
        ModuleSession session(module, store);
        // Without a verdict channel (--system) the answers say only whether a daemon runs.
        std::unique_ptr<DaemonWatch> watch = options.system ? std::make_unique<NoVerdictChannel>()
                                                            : std::make_unique<DaemonWatch>();
        RequestHandler handler(session, store, slhost::kConfPath, *watch, factsOf(options, module));
        ModuleGate gate(handler);
        LiveViews views(gate);
        web::GateFeeds pageFeeds(gate, kLiveSocketDir);
        handler.facts().liveViews = [&views, &pageFeeds] {
            std::vector<LiveViewInfo> all = views.info();
            for (LiveViewInfo &v : pageFeeds.info()) all.push_back(std::move(v));
            return all;
        };
        // Sockets of live views whose service was killed hard.
        for (const std::string &gone : removeStaleLiveSockets(kLiveSocketDir)) {
            notes.say("slhost: removed the stale live-view socket " + gone);
        }
        ensureRuntimeDir(options.runtimeDir);
        const Listener listener(socketPath(options.runtimeDir));
        notes.say("slhost: serving " + module.path() + " on " + socketPath(options.runtimeDir) + " (database " +
                  options.dbPath + ")");
        const PidFile pidFile(pidFilePath(options.runtimeDir), handler.facts().pid);
        std::unique_ptr<web::WebServer> page = startPage(options, gate, handler, pageFeeds, notes, module);
        if (page) {
            handler.facts().webAddress = page->url();
            page->serve();
        }
        notes.ready();
        serveUntilEnd(listener, wake.read.get(), gate, views);
        if (page) page->stop();
        views.endAll();
        if (!gate.shutdownAsked()) {
            const Outcome o = gate.locked([&] { return session.stop(); });
            printf("slhost: stop request: status %d; service ends\n", o.status);
            fflush(stdout);
        }
        reapChildren();
    } catch (const std::exception &e) {
        return notes.fail(e.what());
    }
    return 0;
}

// What a sandboxed service needs to reach from inside must not be hidden by
// a private directory there (what lies deeper in one comes back).
std::string privateClash(const ServeOptions &options, const std::string &standIn) {
    const std::pair<const char *, std::string> paths[] = {
        {"state directory", options.stateDir}, {"runtime directory", options.runtimeDir},
        {"database", options.dbPath}, {"module", options.modulePath}, {"stand-in bin directory", standIn}};
    for (const auto &p : paths) {
        if (const std::string *dir = sandbox::hidingDir(p.second)) {
            return std::string("the ") + p.first + " " + p.second + " is in " + *dir +
                   ", which is private inside the sandbox; choose one elsewhere";
        }
    }
    return "";
}

// The sandbox's configuration for the service; "" or why it cannot be made.
std::string sandboxConfig(const ServeOptions &options, const std::string &standIn, sandbox::Config *cfg) {
    // Outside its private layers the sandbox leaves the host read-only; the
    // service's own database and socket stay writable.
    cfg->stateDir = sandboxDirOf(options.stateDir);
    cfg->pathPrepend = {standIn};
    cfg->reachable = {options.modulePath};
    const std::string dbDir = std::filesystem::path(options.dbPath).parent_path().string();
    for (const std::string &dir : {options.runtimeDir, dbDir}) {
        // The runtime directory itself is made closed to others (0700).
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
        if (ec || (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)) {
            return "cannot make " + dir + ": " + (ec ? ec.message() : strerror(errno));
        }
        cfg->writable.push_back(dir);
    }
    return "";
}

std::string sandboxWords(const sandbox::Layout &layout, const std::string &standIn) {
    std::string dirs;
    for (const std::string &d : sandbox::privateDirs()) dirs += (dirs.empty() ? "" : ", ") + d;
    return "slhost: sandbox " + layout.stateDir() + ": private " + dirs + " (under " + layout.hostPath("") +
           "), own /proc; log socket " + layout.logSocket() + ", kernel log " + layout.kmsg() + ", console " +
           layout.console() + "; " + slhost::kDaemonName + " is the stand-in in " + standIn;
}

int serveInSandbox(const ServeOptions &options, StartNotes &notes) {
    const std::string unavailable = sandbox::unavailableReason();
    if (!unavailable.empty()) {
        return notes.fail("cannot make the sandbox: " + unavailable +
                          " (--system runs without one, on the real paths and processes)");
    }
    const std::string standIn = standInBinDir();
    if (standIn.empty()) {
        return notes.fail("no stock-daemon stand-in (stock-bin/syslog-ng) next to slhost or in the build");
    }
    const std::string clash = privateClash(options, standIn);
    if (!clash.empty()) return notes.fail(clash);
    sandbox::Config cfg;
    const std::string why = sandboxConfig(options, standIn, &cfg);
    if (!why.empty()) return notes.fail(why);
    notes.say(sandboxWords(sandbox::Layout(cfg.stateDir), standIn));
    // A detached service's outer processes hold no terminal: its words go
    // through the ready report.
    if (options.detach) toDevNull();
    std::string error;
    const int code = sandbox::run(cfg, [&] { return runService(options, notes); }, &error);
    if (code < 0) return notes.fail(error);
    return code;
}

}  // namespace

int serve(const ServeOptions &given) {
    ServeOptions options = given;
    if (!options.http.empty()) {
        std::string error;
        if (!web::parseHttpAddress(options.http, &error)) {
            fprintf(stderr, "slhost: %s\n", error.c_str());
            return 1;
        }
    }
    options.stateDir = absolutePath(options.stateDir);
    options.runtimeDir = absolutePath(options.runtimeDir);
    options.dbPath = absolutePath(options.dbPath);
    // The state directory holds the database, the sandbox and the live
    // views' sockets: its user's only.
    const std::string why = makePrivateDir(options.stateDir);
    if (!why.empty()) {
        fprintf(stderr, "slhost: %s\n", why.c_str());
        return 1;
    }

    Fd readyFd;
    if (options.detach) {
        slsys::Pipe ready;
        if (!slsys::makePipe(&ready)) {
            perror("slhost: pipe");
            return 1;
        }
        const pid_t child = fork();
        if (child < 0) {
            perror("slhost: fork");
            return 1;
        }
        if (child > 0) {
            ready.write.reset();
            return waitForChild(std::move(ready.read), child);
        }
        readyFd = std::move(ready.write);
        setsid();
    }
    // The pid that signals act on: this process, outside the sandbox.
    options.servicePid = getpid();
    StartNotes notes(std::move(readyFd));
    if (!options.system) return serveInSandbox(options, notes);
    notes.say(std::string("slhost: --system: no sandbox; the module acts on the real ") + slhost::kConfPath +
              ", /dev/log, /proc/kmsg and /var/log, and signals every process named " + slhost::kDaemonName +
              " on this machine");
    return runService(options, notes);
}

}  // namespace slhost
