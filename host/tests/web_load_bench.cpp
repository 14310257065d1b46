// The page under load, a benchmark (not a test): a real `slhost serve --http 0`
// in its sandbox, 500 clients that send a request head one byte every 2 s,
// 100 connections that send nothing and 50 event streams, while the token
// holder's requests, each on a new connection, are timed. Prints their
// latency percentiles against the goal (100 ms at p99). With "holders", the
// load is token holders instead: 500 that loop on /api/counters, then 1,000
// that hold on idle, while the owner asks for /api/rules on new connections.
//
//   slhost_web_load_bench SLHOST SCRATCH_DIR [SECONDS [holders]]
//   slhost_web_load_bench --url http://127.0.0.1:PORT/?token=... [SECONDS [holders]]
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <map>

#include "web_load.h"

using namespace slhosttest;

namespace {

// Gives the whole file as one string, and an empty one when the file can't be opened. The wait for
// the service's start in main leans on that: until serve.out exists, the text has no "page at " in
// it and the loop goes round again.
std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Takes the first "id" member of an answer by plain search, with no JSON parser. In {"id":"ab-12"}
// the key is found at 1, the value starts at 7 and its closing quote is at 12, so 12 - 1 - 6 = 5
// characters are cut out. An answer without the key, such as a refusal, gives an empty string.
std::string viewIdOf(const std::string &body) {
    const size_t at = body.find("\"id\":\"");
    return at == std::string::npos ? "" : body.substr(at + 6, body.find('"', at + 6) - at - 6);
}

// The owner's /api/rules, each on a new connection, while token holders
// loop on the counters or hold on idle: the table of both.
int holdersRun(int port, const std::vector<std::string> &owner, int seconds) {
    // One of the two counts is zero in each row, and the wait below picks its start condition by
    // which one it is.
    const struct {
        const char *name;
        size_t looping;
        size_t idle;
    } loads[] = {{"while 500 loop on /api/counters", 500, 0}, {"while 1,000 hold on idle", 0, 1000}};
    printf("| /api/rules | n | not served | p50 | p90 | p99 | max |\n|---|---|---|---|---|---|---|\n");
    bool met = true;
    for (const auto &l : loads) {
        Holders holders(port, owner, "/api/counters", l.looping, l.idle);
        holders.start();
        // Waits until the load is really there: all holders settled when they idle, 2,000 answers
        // had when they loop. After 600 turns of 50 ms, about 30 s, the timing starts all the
        // same.
        for (int i = 0; i < 600 && !(l.idle > 0 ? holders.settled() : holders.answers() >= 2000); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::vector<std::chrono::microseconds> took;
        size_t failed = 0;
        // The two loads share the time, so the default of 30 s gives each 15 s.
        const auto end = Clock::now() + std::chrono::seconds(seconds / 2);
        while (Clock::now() < end) {
            const HttpAnswer a = httpRequest(port, "GET", "/api/rules", owner, "", std::chrono::seconds(10));
            if (a.status == 200) {
                // Only a 200 goes into the percentiles. A quick refusal would otherwise make the
                // latency look better; here it counts against the goal instead.
                took.push_back(a.took);
            } else {
                ++failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Read before the stop, so the number covers the settling and the timed part.
        const size_t answers = holders.answers();
        holders.stop();
        printf("| %s | %zu | %zu | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", l.name, took.size(), failed,
               percentileMs(took, 50), percentileMs(took, 90), percentileMs(took, 99), percentileMs(took, 100));
        // Goes to stderr so that stdout holds nothing but the table and its verdict.
        fprintf(stderr, "%s: the holders had %zu answers\n", l.name, answers);
        met = met && failed == 0 && percentileMs(took, 99) <= 100;
    }
    printf("\ngoal (every request served, 100 ms at p99): %s\n", met ? "met" : "NOT met");
    // A missed goal is told in the text only; the exit code is 0 either way.
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SLHOST SCRATCH_DIR [SECONDS] | --url URL [SECONDS]\n", argv[0]);
        return 2;
    }
    const bool given = std::string(argv[1]) == "--url";
    const int seconds = argc > 3 ? atoi(argv[3]) : 30;
    // Stays -1 when the service was given by URL. The later kills are guarded by service > 0,
    // because kill(-1, ...) would signal every process the user may signal.
    pid_t service = -1;
    std::string url = given ? argv[2] : "";
    if (!given) {
        const std::string dir = argv[2];
        const std::string out = dir + "/serve.out";
        service = fork();
        // The child sends its output to files and becomes the service. _exit is reached only when
        // execl failed, and it leaves without flushing the stdio buffers copied from the parent.
        if (service == 0) {
            freopen(out.c_str(), "w", stdout);
            freopen((dir + "/serve.err").c_str(), "w", stderr);
            execl(argv[1], argv[1], "--state-dir", (dir + "/s").c_str(), "serve", "--http", "0", nullptr);
            _exit(127);
        }
        // At most 200 turns of 100 ms, about 20 s, and it ends as soon as the URL is known.
        for (int i = 0; i < 200 && url.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string text = slurp(out);
            const size_t at = text.find("page at ");
            // The line's end must be there too, or a half-written line would give a URL with a cut
            // token.
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                url = text.substr(at + 8, text.find('\n', at) - at - 8);
            }
        }
        if (url.empty()) {
            fprintf(stderr, "slhost serve did not start; see %s\n", out.c_str());
            kill(service, SIGTERM);
            return 1;
        }
    }
    const std::string hostPort = url.substr(7, url.find('/', 7) - 7);
    const int port = atoi(hostPort.substr(hostPort.find(':') + 1).c_str());
    const std::string token = url.substr(url.find("token=") + 6);
    const std::vector<std::string> owner = {"Host: " + hostPort, "Cookie: slhost_token=" + token,
                                            "X-Slhost-Token: " + token};
    httpRequest(port, "POST", "/api/change", owner, "command=init", std::chrono::seconds(20));
    if (argc > 4 && std::string(argv[4]) == "holders") {
        const int code = holdersRun(port, owner, seconds);
        // This branch returns before the end of main, so it has to stop and reap the service
        // itself.
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        return code;
    }
    LoadPlan plan;
    plan.port = port;
    plan.host = hostPort;
    plan.cookie = "Cookie: slhost_token=" + token;
    for (int i = 0; i < 2; ++i) {
        // A view that was refused has no id and adds no path. With no path at all, the load line
        // below reports 0 streams.
        const std::string id = viewIdOf(httpRequest(port, "POST", "/api/views", owner, "rule=1").body);
        if (!id.empty()) plan.streamPaths.push_back("/api/views/" + id + "/events");
    }
    Load load(plan);
    load.start();
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the load has arrived
    const char *paths[] = {"/api/session", "/page.js", "/api/status", "/api/rules"};
    std::map<std::string, std::vector<std::chrono::microseconds>> took;
    std::vector<std::chrono::microseconds> all;
    size_t asked = 0;
    size_t failed = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // Takes the four paths in turn: requests 0, 4 and 8 go to /api/session. The count rises
        // for failed requests too, so it is the total that was asked.
        const char *path = paths[asked++ % 4];
        const HttpAnswer a = httpRequest(port, "GET", path, owner, "", std::chrono::seconds(10));
        if (a.status != 200) {
            ++failed;
        } else {
            took[path].push_back(a.took);
            all.push_back(a.took);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    load.stop();
    const LoadCounts counts = load.counts();
    printf("load: %zu slow, %zu idle, %zu streams (%zu held, %zu refused); %zu connections made, %zu closed by the server\n",
           plan.slow, plan.idle, plan.streamPaths.empty() ? size_t{0} : plan.streams, counts.streamsOpen,
           counts.streamsRefused, counts.connects, counts.closedByServer);
    printf("owner: %zu requests, %zu not served within 10 s\n\n", asked, failed);
    printf("| Request | n | p50 | p90 | p99 | max |\n|---|---|---|---|---|---|\n");
    const auto row = [](const std::string &name, const std::vector<std::chrono::microseconds> &v) {
        printf("| %s | %zu | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", name.c_str(), v.size(), percentileMs(v, 50),
               percentileMs(v, 90), percentileMs(v, 99), percentileMs(v, 100));
    };
    // A path that was never served has no entry yet; the lookup makes an empty one and its row
    // shows n as 0.
    for (const char *p : paths) row(p, took[p]);
    row("all", all);
    const double p99 = percentileMs(all, 99);
    // One request not served is enough to miss the goal, however good the p99 of the others is.
    printf("\np99 %.1f ms against the goal of 100 ms: %s\n", p99, failed == 0 && p99 <= 100 ? "met" : "NOT met");
    if (service > 0) {
        kill(service, SIGTERM);
        waitpid(service, nullptr, 0);
    }
    return 0;
}
