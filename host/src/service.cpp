#include "service.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon_watch.h"
#include "detach.h"
#include "datamodel_store.h"
#include "framework.h"
#include "module_loader.h"
#include "paths.h"
#include "proc_scan.h"
#include "live_view.h"
#include "module_gate.h"
#include "unique_fd.h"
#include "request_handler.h"
#include "sandbox.h"
#include "service_loop.h"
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
    w.levels = module.levels();
    w.live.keepBytes = options.liveKeepMiB << 20;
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
    facts.history.dirs = historyDirs(!options.system);
    facts.history.daemonFiles = [] { return filesHeldBy(slhost::kDaemonName); };
    if (!options.system) {
        facts.daemonLog = std::string(stockdaemon::kDefaultRunDir) + "/" + stockdaemon::kDaemonLogName;
        facts.sandboxed = true;
        facts.daemonFile = std::string(stockdaemon::kDefaultRunDir) + "/" + stockdaemon::kCopyName;
        facts.destinations = std::make_shared<DestinationWatch>(stockdaemon::kCtlPath, stockdaemon::kControlSocket,
                                                                facts.daemonLog);
    }
    // The stand-in's daemon runs a copy on its own control socket; a daemon
    // of this machine runs its file on the tool's default one.
    DriftCheckOptions drift;
    if (!options.system) {
        drift.ctlPath = stockdaemon::kCtlPath;
        drift.controlSocket = stockdaemon::kControlSocket;
        drift.standInCopy = stockdaemon::kCopyPath;
    }
    facts.drift = std::make_shared<DriftCheck>(std::move(drift));
    return facts;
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
    // A gateway's service runs for months in little RAM: its threads (one
    // per live view) share one heap, so that what one frees the next uses
    // again instead of each keeping an arena of its own.
    mallopt(M_ARENA_MAX, 1);
    try {
        LoadedModule module(options.modulePath);
        DataModelStore store(options.dbPath);
        ModuleSession session(module, store);
        // Without a verdict channel (--system) the answers say only whether a daemon runs.
        std::unique_ptr<DaemonWatch> watch = options.system ? std::make_unique<NoVerdictChannel>()
                                                            : std::make_unique<DaemonWatch>();
        RequestHandler handler(session, store, slhost::kConfPath, *watch, factsOf(options, module));
        ModuleGate gate(handler);
        // The socket's views and the page's: one set of sockets, one cap.
        LiveSockets liveSockets(gate);
        LiveViews views(liveSockets);
        web::GateFeeds pageFeeds(liveSockets);
        handler.facts().liveViews = [&liveSockets] { return liveSockets.info(); };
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
        if (const std::optional<int> parentExit = detach(&readyFd)) return *parentExit;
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
