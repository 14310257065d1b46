// Nothing changing for SECONDS (default 600), a benchmark (not a test): a
// real `slhost serve --http 0` in its sandbox with the stock daemon, two
// rules, the page open (its feed of changes held) and its polls every 100 ms.
// Reports what slhost's processes gave the storage layer and which files of
// the state directory changed, and the daemon's apart; the goal is nothing.
//
//   slhost_idle_writes_bench SLHOST SCRATCH_DIR [SECONDS]
#include <cstdio>
#include <cstdlib>

#include "bench_service.h"
#include "idle_writes.h"

using namespace slhosttest;

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s SLHOST SCRATCH_DIR [SECONDS]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 3 ? atoi(argv[3]) : 600;
    signal(SIGPIPE, SIG_IGN);
    Service s;
    if (!s.start(argv[1], argv[2])) return 1;
    if (s.ask({"init"}) != 0 || s.ask({"add", "Name=idle.log", "Level=info"}) != 0 ||
        s.ask({"add", "Destination=console", "Level=err"}) != 0) {
        fprintf(stderr, "the rules were not taken\n");
        s.stop();
        return 1;
    }
    for (const char *path : {"/", "/page.js", "/api/session", "/api/rules", "/api/status"}) s.page("GET", path);
    slsys::Fd events = connectTo(s.port);
    std::string head = "GET /api/events HTTP/1.1\r\n";
    for (const std::string &h : s.owner) head += h + "\r\n";
    head += "\r\n";
    send(events.get(), head.data(), head.size(), MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::seconds(2));

    const ProcessWrites before = processWrites(s.outer);
    Files filesBefore;
    listFiles(s.state, filesBefore);
    const char *const polls[] = {"/api/status", "/api/counters", "/api/rules"};
    size_t asked = 0, answered = 0;
    char drain[4096];
    for (const auto end = Clock::now() + std::chrono::seconds(seconds); Clock::now() < end; ++asked) {
        answered += s.page("GET", polls[asked % 3]).status == 200 ? 1 : 0;
        while (recv(events.get(), drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const ProcessWrites after = processWrites(s.outer);
    Files filesAfter;
    listFiles(s.state, filesAfter);
    s.stop();

    const FileChanges changed = changedFiles(s.state, filesBefore, filesAfter);
    const unsigned long long wrote = after.slhost - before.slhost;
    printf("| Idle | Polls answered | slhost's processes wrote | Their files changed | The daemon wrote | Its files changed |\n"
           "|---|---|---|---|---|---|\n| %d s | %zu of %zu | %llu bytes | %zu | %llu bytes | %zu |\n",
           seconds, answered, asked, wrote, changed.service.size(), after.daemon - before.daemon,
           changed.daemon.size());
    for (const std::string &p : changed.service) printf("changed: %s\n", p.c_str());
    for (const std::string &p : changed.daemon) printf("the daemon's: %s\n", p.c_str());
    const bool met = wrote == 0 && changed.service.empty() && answered == asked;
    printf("\ngoal (nothing written by slhost's processes, every poll answered): %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
