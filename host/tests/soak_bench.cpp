// The service over time, a benchmark (not a test): a real `slhost serve
// --http 0` in its sandbox with the stock daemon, and REQUESTS requests
// (default 1,000,000) through its socket and its page from four clients:
// 1 % changes (add, set, del of one more rule, in turn, through the socket
// and the page), 5 % on live views (each client's view opened, read or
// steered, and closed after 25 requests: the module adds and removes its
// socket for each), the rest reads (list and status on the socket; rules,
// status and counters on the page).
//
// It reports the service's resident size after the first 10,000 requests and
// at the end, each with every live view closed, its growth against the goal
// (1 MiB), the peak while a paused view's keep is full (apart), its
// descriptors and threads against their idle count, and the database's size
// against a fresh database holding the largest rule count seen.
//
//   slhost_soak_bench SLHOST SCRATCH_DIR [REQUESTS [MINUTES]]
// MINUTES bounds the run after the first 10,000 (a loaded machine); the
// figures then stand for the requests made.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "bench_service.h"

using namespace slhosttest;

namespace {

constexpr int kBaseRules = 10;  // rule 1 and nine more before the run
constexpr int kClients = 4;
constexpr long kBaseline = 10000;
constexpr int kViewSteps = 25;  // a live view's requests: opened, read or steered, closed

struct Usage {
    long rssKb = 0, hwmKb = 0;
    int fds = 0, threads = 0;
};

long statusKb(const std::string &status, const char *key) {
    const size_t at = status.find(key);
    return at == std::string::npos ? -1 : atol(status.c_str() + at + strlen(key));
}

int countEntries(const std::string &dir) {
    int n = 0;
    DIR *d = opendir(dir.c_str());
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) n += e->d_name[0] != '.';
    if (d != nullptr) closedir(d);
    return n;
}

Usage usageOf(pid_t pid) {
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string status = slurp(base + "/status");
    Usage u;
    u.rssKb = statusKb(status, "VmRSS:");
    u.hwmKb = statusKb(status, "VmHWM:");
    u.fds = countEntries(base + "/fd");
    u.threads = static_cast<int>(statusKb(status, "Threads:"));
    return u;
}

// Waits (bounded) until descriptors and threads are back at the idle
// count, then a little longer for what closes after them.
Usage settled(pid_t pid, const Usage &idle) {
    for (int i = 0; i < 300; ++i) {
        const Usage u = usageOf(pid);
        if (u.fds <= idle.fds && u.threads <= idle.threads) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return usageOf(pid);
}

long fileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

slhost::Message addOf(int n) {
    const char *const dest[] = {"file", "console", "remote"};
    slhost::Message m{"add", "Name=soak" + std::to_string(n) + ".log", "Level=info", "Source=both",
                      std::string("Destination=") + dest[n % 3]};
    if (n % 3 == 2) {
        m.push_back("RemoteHost=192.0.2." + std::to_string(n));
        m.push_back("RemotePort=" + std::to_string(1000 + n));
    }
    return m;
}

// The rules before the run, each one answered.
bool addBaseRules(const Service &s) {
    for (int n = 2; n <= kBaseRules; ++n) {
        const int code = s.ask(addOf(n));
        if (code != 0 && code != slhost::kExitDestinationFailing) {
            fprintf(stderr, "adding rule %d: exit %d\n", n, code);
            return false;
        }
    }
    return true;
}

struct Counts {
    std::atomic<long> failed{0}, changes{0}, views{0}, viewsOpened{0}, reads{0};
    std::atomic<int> rules{kBaseRules}, mostRules{kBaseRules};
    // Time taken by each kind: change, view, then the five reads in turn.
    std::atomic<long long> micros[7]{};
    std::atomic<long> asked[7]{};
};

const char *const kKindNames[7] = {"change", "on a live view", "list (socket)", "status (socket)",
                                   "/api/rules", "/api/status", "/api/counters"};

class Soak {
public:
    explicit Soak(const Service &s) : s_(s) {}

    // Requests from up to to, until the deadline; the number done by then.
    long run(long from, long to) {
        next_ = from;
        std::atomic<long> done{from};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([this, to, &done] {
                Session v;
                for (long i; Clock::now() < deadline && (i = next_.fetch_add(1)) < to;) {
                    one(i, v);
                    ++done;
                }
                if (!closeView(v)) ++counts.failed;
            });
        }
        for (auto &t : clients) t.join();
        return done;
    }

    Clock::time_point deadline = Clock::time_point::max();

    Counts counts;

private:
    struct Session {
        std::string id;
        int steps = 0;
        slsys::Fd stream;
    };

    void one(long i, Session &v) {
        const int kind = static_cast<int>(i % 100);
        bool ok = false;
        const auto began = Clock::now();
        int what = 0;
        if (kind == 0) {
            ok = change();
            ++counts.changes;
        } else if (kind <= 5) {
            ok = view(i, v);
            ++counts.views;
            what = 1;
        } else {
            ok = read(i);
            ++counts.reads;
            what = 2 + readKind(i);
        }
        counts.micros[what] += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
        ++counts.asked[what];
        if (!ok && counts.failed++ < 20) fprintf(stderr, "request %ld (kind %d) failed\n", i, kind);
    }

    static bool applied(int code) { return code == 0 || code == slhost::kExitDestinationFailing; }
    static bool pageApplied(const HttpAnswer &a) {
        return a.status == 200 && (a.body.find("\"exit\":0") != std::string::npos ||
                                   a.body.find("\"exit\":4") != std::string::npos);
    }

    // One more rule added, set and deleted in turn; socket and page alternate.
    bool change() {
        std::lock_guard<std::mutex> lock(changeMutex_);
        const long k = step_++;
        const std::string extra = std::to_string(kBaseRules + 1);
        bool ok = false;
        switch (k % 3) {
        case 0:
            ok = applied(s_.ask(addOf(kBaseRules + 1)));
            if (ok) counts.rules = kBaseRules + 1;
            if (ok && counts.rules > counts.mostRules) counts.mostRules = counts.rules.load();
            break;
        case 1:
            ok = k % 2 == 0 ? applied(s_.ask({"set", extra, k % 4 < 2 ? "Level=err" : "Level=warn"}))
                            : pageApplied(s_.page("POST", "/api/change",
                                                  "command=set&rule=" + extra + (k % 4 < 2 ? "&Level=err" : "&Level=warn")));
            break;
        default:
            ok = k % 2 == 0 ? applied(s_.ask({"del", extra}))
                            : pageApplied(s_.page("POST", "/api/change", "command=del&rule=" + extra));
            if (ok) counts.rules = kBaseRules;
            break;
        }
        return ok;
    }

    // A step of this client's live view: opened, then read or steered, then
    // closed after kViewSteps requests.
    bool view(long i, Session &v) {
        if (v.id.empty()) {
            const int rule = 1 + static_cast<int>((i / 100) % kBaseRules);
            const HttpAnswer opened = s_.page("POST", "/api/views", "rule=" + std::to_string(rule));
            v.id = jsonText(opened.body, "id");
            v.steps = 0;
            ++counts.viewsOpened;
            if (opened.status != 200 || v.id.empty()) return false;
            // The page follows its view on an event stream: a view without
            // one is taken for a page that went away.
            v.stream = connectTo(s_.port);
            std::string head = "GET /api/views/" + v.id + "/events HTTP/1.1\r\n";
            for (const std::string &h : s_.owner) head += h + "\r\n";
            head += "\r\n";
            return v.stream && send(v.stream.get(), head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
        }
        char drain[16384];
        while (v.stream && recv(v.stream.get(), drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        if (++v.steps < kViewSteps) {
            static const char *const kSteer[] = {"paused=1", "paused=0", "filter=soak", "filter="};
            const HttpAnswer a = v.steps % 2 == 0 ? s_.page("GET", "/api/views/" + v.id)
                                                  : s_.page("POST", "/api/views/" + v.id, kSteer[(v.steps / 2) % 4]);
            if (a.status != 200) fprintf(stderr, "view %s: %d %s\n", v.id.c_str(), a.status, a.body.c_str());
            return a.status == 200;
        }
        return closeView(v);
    }

    bool closeView(Session &v) {
        if (v.id.empty()) return true;
        const bool ok = s_.page("DELETE", "/api/views/" + v.id).status == 200;
        v.stream.reset();
        v.id.clear();
        return ok;
    }

    // Reads in these shares: the page's cheap ones most, as a page that
    // polls asks them.
    static int readKind(long i) {
        static const int kReadShares[] = {0, 1, 2, 2, 2, 2, 2, 2, 3, 3, 4, 4, 4, 4, 4, 4};
        return kReadShares[(i / 100 * 94 + i % 100) % 16];
    }

    bool read(long i) {
        switch (readKind(i)) {
        case 0: return s_.ask({"list"}) == 0;
        case 1: return s_.ask({"status"}) >= 0;
        case 2: return s_.page("GET", "/api/rules").status == 200;
        case 3: return s_.page("GET", "/api/status").status == 200;
        default: return s_.page("GET", "/api/counters").status == 200;
        }
    }

    const Service &s_;

    std::atomic<long> next_{0};
    std::mutex changeMutex_;
    long step_ = 0;
};


// The peak while one paused view of rule 1 keeps lines until its keep is
// full: messages into the sandbox's log socket.
long pausedPeakKb(const Service &s, pid_t pid) {
    const std::string id = jsonText(s.page("POST", "/api/views", "rule=1").body, "id");
    if (id.empty()) return -1;
    s.page("POST", "/api/views/" + id, "paused=1");
    slsys::Fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string path = s.state + "/sandbox/root/dev/log";
    memcpy(at.sun_path, path.c_str(), std::min(path.size() + 1, sizeof at.sun_path - 1));
    long peak = 0;
    std::string line(900, 'x');
    for (int round = 0; round < 40; ++round) {
        for (int k = 0; k < 500; ++k) {
            const std::string msg = "<14>soak: " + std::to_string(round * 500 + k) + " " + line;
            sendto(fd.get(), msg.data(), msg.size(), 0, reinterpret_cast<const sockaddr *>(&at), sizeof at);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        peak = std::max(peak, usageOf(pid).rssKb);
    }
    s.page("DELETE", "/api/views/" + id);
    return peak;
}

// A fresh database holding `rules` rules, made the same way: its size.
long freshDbSize(const std::string &slhost, const std::string &dir, int rules) {
    mkdir(dir.c_str(), 0700);
    Service fresh;
    if (!fresh.start(slhost, dir)) return -1;
    fresh.ask({"init"});
    for (int n = 2; n <= rules; ++n) fresh.ask(addOf(n));
    fresh.stop();
    return fileSize(fresh.state + "/datamodel.db");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SLHOST SCRATCH_DIR [REQUESTS [MINUTES]]\n", argv[0]);
        return 2;
    }
    const std::string slhost = argv[1];
    const std::string dir = argv[2];
    const long total = argc > 3 ? atol(argv[3]) : 1000000;
    const long minutes = argc > 4 ? atol(argv[4]) : 0;  // 0: no bound
    signal(SIGPIPE, SIG_IGN);
    Service s;
    if (!s.start(slhost, dir)) return 1;
    if (s.ask({"init"}) != 0 || !addBaseRules(s)) {
        s.stop();
        return 1;
    }
    const pid_t pid = s.servicePid();
    if (pid <= 0) {
        fprintf(stderr, "the service's process (the one holding the data model) was not found\n");
        s.stop();
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const Usage idle = usageOf(pid);
    const auto start = Clock::now();
    Soak soak(s);
    soak.run(0, std::min(kBaseline, total));
    if (minutes > 0) soak.deadline = Clock::now() + std::chrono::minutes(minutes);
    const Usage first = settled(pid, idle);
    printf("| After | Requests | VmRSS | VmHWM | Descriptors | Threads |\n|---|---|---|---|---|---|\n");
    printf("| idle, before | 0 | %ld kB | %ld kB | %d | %d |\n", idle.rssKb, idle.hwmKb, idle.fds, idle.threads);
    printf("| the first 10,000, views closed | %ld | %ld kB | %ld kB | %d | %d |\n", std::min(kBaseline, total),
           first.rssKb, first.hwmKb, first.fds, first.threads);
    fflush(stdout);
    long long mostDb = fileSize(s.state + "/datamodel.db");
    long done = std::min(kBaseline, total);
    while (done < total && Clock::now() < soak.deadline) {
        done = soak.run(done, std::min(total, done + 50000));
        const Usage u = usageOf(pid);
        mostDb = std::max<long long>(mostDb, fileSize(s.state + "/datamodel.db"));
        printf("| running | %ld | %ld kB | %ld kB | %d | %d |\n", done, u.rssKb, u.hwmKb, u.fds, u.threads);
        fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage end = settled(pid, idle);
    printf("| the end, views closed | %ld | %ld kB | %ld kB | %d | %d |\n", done, end.rssKb, end.hwmKb, end.fds,
           end.threads);
    const long pausedPeak = pausedPeakKb(s, pid);
    const Usage afterPause = settled(pid, idle);
    const long db = fileSize(s.state + "/datamodel.db");
    s.stop();
    const int mostRules = soak.counts.mostRules;
    const long fresh = freshDbSize(slhost, dir + "/fresh", mostRules);

    printf("\n%ld requests in %.0f s: %ld changes, %ld on live views (%ld opened and closed), %ld reads; %ld failed\n",
           done, seconds, soak.counts.changes.load(), soak.counts.views.load(), soak.counts.viewsOpened.load(),
           soak.counts.reads.load(), soak.counts.failed.load());
    printf("\n| Request | n | mean |\n|---|---|---|\n");
    for (int k = 0; k < 7; ++k) {
        const long n = soak.counts.asked[k];
        printf("| %s | %ld | %.2f ms |\n", kKindNames[k], n, n > 0 ? soak.counts.micros[k] / 1000.0 / n : 0.0);
    }
    const long growth = end.rssKb - first.rssKb;
    const bool rssMet = growth <= 1024;
    const bool idleMet = end.fds <= idle.fds && end.threads <= idle.threads;
    const bool dbMet = db >= 0 && fresh > 0 && db <= fresh && mostDb <= fresh;
    printf("resident size after the first 10,000: %ld kB, at the end: %ld kB, growth %ld kB against 1024 kB: %s\n",
           first.rssKb, end.rssKb, growth, rssMet ? "met" : "NOT met");
    printf("a paused view's full keep: peak %ld kB (VmRSS after it closed: %ld kB)\n", pausedPeak, afterPause.rssKb);
    printf("descriptors %d and threads %d at the end, %d and %d idle before: %s\n", end.fds, end.threads, idle.fds,
           idle.threads, idleMet ? "met" : "NOT met");
    printf("database: %ld bytes at the end, %lld at most, a fresh one with %d rules %ld bytes: %s\n", db, mostDb,
           mostRules, fresh, dbMet ? "met" : "NOT met");
    return soak.counts.failed == 0 && rssMet && idleMet && dbMet ? 0 : 1;
}
