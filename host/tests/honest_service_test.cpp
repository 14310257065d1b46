// What the service answers when the daemon, the database or a client fails:
// every answer carries the daemon's verdict, and the database, the file and
// the daemon agree afterwards. Through the command line and the socket, in
// the sandbox with Debian's syslog-ng; skips where either is missing.
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>

#include "protocol.h"
#include "sandboxed_service.h"
#include "stock_daemon.h"
#include "verdict.h"

namespace {

using namespace slhosttest;

class Honest : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
        const ClientRun r = slhost({"init"});
        ASSERT_EQ(r.code, 0) << r.err;
        ASSERT_EQ(r.out, "startup (status 0)\ndaemon: daemon started\n");
    }

    std::string listJson() { return storedRulesJsonOf(slhost({"list", "--json"}).out); }
    std::string statusJson() { return slhost({"status", "--json"}).out; }
    // The line of the module's file that holds text, from 1; 0 for none.
    long lineOf(const std::string &text) {
        std::istringstream in(slurp(conf()));
        long n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            if (line == text) return n;
        }
        return 0;
    }

    // A fault of the database for a while, and its mend.
    struct DbFault {
        const char *what;
        std::function<void()> breakIt;
        std::function<void()> mendIt;
    };
    // Another connection holds the database's write lock until the mend.
    DbFault lockedDb() {
        return {"locked",
                [this] {
                    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &holder_), SQLITE_OK);
                    ASSERT_EQ(sqlite3_exec(holder_, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
                },
                [this] {
                    sqlite3_exec(holder_, "ROLLBACK;", nullptr, nullptr, nullptr);
                    sqlite3_close(holder_);
                }};
    }
    // Something in the journal's place: the database cannot be read.
    DbFault unreadableDb() {
        return {"unreadable", [this] { mkdir((dbFile() + "-journal").c_str(), 0755); },
                [this] { rmdir((dbFile() + "-journal").c_str()); }};
    }

private:
    sqlite3 *holder_ = nullptr;
};

// A file broken by hand: the daemon keeps its rules and says why, in its
// own words and at the place in the module's file; the database and the
// file keep the change. A later request that the daemon takes is applied.
TEST_F(Honest, RefusedReloadSaysWhyAndWhere) {
    ClientRun r = slhost({"add", "Name=kept.log", "Level=warn", "Source=user"});
    ASSERT_EQ(r.code, 0) << r.err;
    {
        std::ofstream broken(conf(), std::ios::app);
        broken << "log { nonsense\n";
    }
    r = slhost({"set", "2", "Level=err"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "changed rule 2 (status 0)\n");
    EXPECT_TRUE(holds(r.err, "slhost: the module wrote the file; the daemon did not take it: reload refused; "
                             "the daemon keeps its previous configuration: syntax error"))
        << r.err;
    const long line = lineOf("log { nonsense");
    ASSERT_GT(line, 0);
    EXPECT_TRUE(holds(r.err, "(" + std::string(slhost::kConfPath) + ":" + std::to_string(line) + ":")) << r.err;
    // The store and the file hold the change; the daemon runs the old rules.
    EXPECT_TRUE(holds(listJson(), "\"instance\":2,\"Name\":\"kept.log\"")) << listJson();
    EXPECT_TRUE(holds(listJson(), "\"Level\":\"err\"")) << listJson();
    EXPECT_TRUE(holds(slurp(conf()), "filter(f_err); destination(d_2_kept.log)"));
    logger("warning", "old rules still run");
    EXPECT_TRUE(arrives("kept.log", "old rules still run")) << varLog("kept.log");
    // The status shows the refusal until a later request is applied.
    std::string status = statusJson();
    EXPECT_TRUE(holds(status, "\"running\":true")) << status;
    EXPECT_TRUE(holds(status, "\"state\":\"refused\"")) << status;
    EXPECT_TRUE(holds(status, "\"line\":" + std::to_string(line))) << status;
    EXPECT_TRUE(holds(slhost({"list"}).out, "2  file         user    err")) << slhost({"list"}).out;
    // A rule the running configuration lacks is named by its number and file.
    r = slhost({"add", "Name=late.log", "Level=err"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_TRUE(holds(slhost({"status"}).out, "  rule 3 /var/log/late.log: unknown: the running configuration has no "
                                              "destination for rule 3 (/var/log/late.log)\n"))
        << slhost({"status"}).out;

    // Mended by hand; the next change is applied.
    std::string text = slurp(conf());
    text.erase(text.find("log { nonsense\n"), 15);
    {
        std::ofstream mended(conf(), std::ios::trunc);
        mended << text;
    }
    r = slhost({"set", "2", "Level=crit"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("changed rule 2 (status 0)\ndaemon: reload applied\ndestination /var/log/kept.log: delivering to "
                          "/var/log/kept.log (written ",
                          0),
              0u)
        << r.out;
    status = statusJson();
    EXPECT_TRUE(holds(status, "\"state\":\"applied\"")) << status;
    EXPECT_TRUE(holds(status, "\"agrees\":true")) << status;
    logger("err", "an err after crit");
    logger("crit", "a crit");
    EXPECT_TRUE(arrives("kept.log", "a crit"));
    EXPECT_FALSE(holds(varLog("kept.log"), "an err after crit"));
}

// Rules the daemon would refuse together (two rules on one file) never reach
// it: a change is refused by the module and nothing changes; a pair stored
// past the module is split at startup, the first kept, and status says which
// rule the file lacks.
TEST_F(Honest, ConflictsNeverReachTheDaemon) {
    ASSERT_EQ(slhost({"add", "Name=same.log"}).code, 0);
    const std::string before = slurp(conf());
    ClientRun r = slhost({"add", "Name=same.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "Name: File is already used by rule 2 !! (code -224)")) << r.err;
    EXPECT_EQ(slurp(conf()), before);
    EXPECT_FALSE(holds(listJson(), "\"instance\":3")) << listJson();

    // The same pair stored behind the module's back, as an older release might
    // have left it.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO instance (num, path) VALUES (3, 'Device.DeviceInfo.VendorLogFile.3.');"
                           "INSERT INTO param (instance, id, name, value)"
                           " SELECT 3, id, name, value FROM param WHERE instance = 2;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    r = slhost({"init"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "startup (status 0)\ndaemon: reload applied\n");
    EXPECT_TRUE(holds(slurp(conf()), "#>>2>>"));
    EXPECT_FALSE(holds(slurp(conf()), "#>>3>>"));
    const std::string status = statusJson();
    EXPECT_TRUE(holds(status, "\"running\":true")) << status;
    EXPECT_TRUE(holds(status, "\"agrees\":false")) << status;
    EXPECT_TRUE(holds(status, "\"missing\":[3]")) << status;
    logger("info", "one file, one rule");
    EXPECT_TRUE(arrives("same.log", "one file, one rule")) << varLog("same.log");
}

// A file edited by hand behind the module: status names each rule whose
// block runs other values than the database holds, and the value.
TEST_F(Honest, StatusNamesTheValuesAFileEditedByHandChanged) {
    ASSERT_EQ(slhost({"add", "Name=edited.log", "Level=warn", "Source=user", "FilterText=it's down"}).code, 0);
    ASSERT_EQ(slhost({"add", "Destination=remote", "RemoteHost=127.0.0.1", "RemotePort=5515abc"}).code, 0);
    // As written by the module, every value agrees (the port as strtol reads it).
    ClientRun r = slhost({"status"});
    EXPECT_TRUE(holds(r.out, "file: " + std::string(slhost::kConfPath) + " agrees with the database\n")) << r.out << slurp(conf());
    EXPECT_TRUE(holds(statusJson(), "\"agrees\":true")) << statusJson();

    std::string text = slurp(conf());
    const auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in " << text;
        text.replace(at, from.size(), to);
    };
    replace("filter(f_warn); filter(f_2); destination(d_2_edited.log)", "filter(f_err); filter(f_2); destination(d_2_edited.log)");
    replace("port(5515)", "port(5516)");
    {
        std::ofstream edited(conf(), std::ios::trunc);
        edited << text;
    }
    r = slhost({"status"});
    EXPECT_TRUE(holds(r.out, "file: " + std::string(slhost::kConfPath) + " disagrees with the database:\n"
                             "  rule 2: Level stored warn, file has err\n"
                             "  rule 3: RemotePort stored 5515, file has 5516\n"))
        << r.out;
    const std::string status = statusJson();
    EXPECT_TRUE(holds(status, "\"agrees\":false")) << status;
    EXPECT_TRUE(holds(status, "{\"rule\":2,\"value\":\"Level\",\"stored\":\"warn\",\"file\":\"err\"}")) << status;
    EXPECT_TRUE(holds(status, "\"missing\":[]")) << status;
}

// A daemon killed from outside: the next change says that nothing took it;
// the database and the file still hold the change; init starts a daemon.
TEST_F(Honest, KilledDaemonIsNotRunning) {
    const pid_t daemon = stockDaemon();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return descendantsNamed(service->pid(), "syslog-ng").empty(); }));
    ClientRun r = slhost({"add", "Name=after.kill", "Level=err"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.out, "added rule 2 (status 0)\n");
    EXPECT_EQ(r.err,
              "slhost: the module wrote the file; the daemon did not take it: no daemon runs; nothing took the new "
              "file (init starts one)\n");
    EXPECT_TRUE(holds(listJson(), "\"Name\":\"after.kill\"")) << listJson();
    EXPECT_TRUE(holds(slurp(conf()), "#>>2>>"));
    r = slhost({"status"});
    EXPECT_TRUE(holds(r.out, "daemon: not running\n")) << r.out;
    EXPECT_TRUE(holds(r.out, "service: pid " + std::to_string(service->pid()) + ", socket " + socket() + "\n")) << r.out;
    EXPECT_TRUE(holds(r.out, "(descriptor sl_syslogng: serves Device.DeviceInfo.VendorLogFile., notification 99; "
                             "entry sl_syslogng_handler)\n"))
        << r.out;
    EXPECT_TRUE(holds(r.out, "database: " + dbFile() + " (rules 1, 2)\n")) << r.out;
    EXPECT_TRUE(holds(r.out, "agrees with the database")) << r.out;
    r = slhost({"init"});
    EXPECT_EQ(r.code, 0) << r.err;
    logger("err", "after the restart");
    EXPECT_TRUE(arrives("after.kill", "after the restart"));
}

// send puts one message into the sandbox's log socket or its kernel log.
TEST_F(Honest, SendReachesTheRules) {
    ClientRun r = slhost({"send", "-p", "user.err", "-t", "sender", "through the log socket"});
    EXPECT_EQ(r.code, 0) << r.err;
    r = slhost({"send", "--kernel", "-p", "kern.warning", "-t", "kern", "through the kernel log"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(arrives("messages", "sender:err - through the log socket")) << varLog("messages");
    EXPECT_TRUE(arrives("messages", "kern: through the kernel log")) << varLog("messages");
    // A kernel line with its own level goes as it is.
    r = slhost({"send", "--kernel", "<3>eth0: link down"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(arrives("messages", "eth0: link down")) << varLog("messages");
    EXPECT_FALSE(holds(varLog("messages"), "<3>eth0")) << varLog("messages");
    // Words given apart make one message, as logger takes them.
    r = slhost({"send", "-t", "words", "disk", "full", "on /data"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(arrives("messages", "words:notice - disk full on /data")) << varLog("messages");
    r = slhost({"send", "-p", "user.loud", "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(holds(r.err, "is not FACILITY.LEVEL")) << r.err;
}

// list and show without a service: the database and the file as they are.
TEST_F(Honest, ListAndShowWithoutAService) {
    ASSERT_EQ(slhost({"add", "Name=offline.log"}).code, 0);
    const std::vector<pid_t> below = descendantPids(service->pid());
    ASSERT_EQ(kill(service->pid(), SIGKILL), 0);
    service->wait();
    for (pid_t p : below) EXPECT_TRUE(waitFor([&] { return gone(p); }));
    ClientRun r = slhost({"list"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(holds(r.out, "Name=offline.log")) << r.out;
    EXPECT_EQ(r.err, "slhost: no service runs; this is what the database holds\n");
    r = slhost({"list", "--json"});
    EXPECT_TRUE(holds(r.out, "\"instance\":2,\"Name\":\"offline.log\"")) << r.out;
    r = slhost({"show"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, slurp(conf()));
    EXPECT_TRUE(holds(r.out, "#>>2>>")) << r.out;
    EXPECT_EQ(slhost({"status"}).code, 2);
}

// A daemon that cannot be run: the start is reported with its status.
TEST_F(Sandboxed, FailedStartSaysSo) {
    ASSERT_TRUE(serve({"SL_STOCK_DAEMON=/nonexistent/syslog-ng"})) << slurp(dir + "/serve.err");
    const ClientRun r = slhost({"init"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(holds(r.err, "the daemon did not take it: daemon exited with status 127")) << r.err;
    EXPECT_TRUE(holds(slhost({"status", "--json"}).out, "\"exit_status\":127"));
}

// Clearing a filter: the rule comes back under its number without one, and
// the daemon passes what the filter held back.
TEST_F(Honest, EmptyFilterTextClearsTheFilter) {
    ASSERT_EQ(slhost({"add", "Name=filtered.log", "FilterText=needle", "Level=debug"}).code, 0);
    logger("info", "hay only");
    logger("info", "a needle");
    ASSERT_TRUE(arrives("filtered.log", "a needle"));
    EXPECT_FALSE(holds(varLog("filtered.log"), "hay only"));
    const ClientRun r = slhost({"set", "2", "FilterText="});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("changed rule 2, filter cleared (status 0)\ndaemon: reload applied\ndestination "
                          "/var/log/filtered.log: delivering to /var/log/filtered.log (written ",
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(holds(listJson(), "\"instance\":2,\"Name\":\"filtered.log\"")) << listJson();
    EXPECT_TRUE(holds(listJson(), "\"FilterText\":\"\"")) << listJson();
    EXPECT_FALSE(holds(slurp(conf()), "needle")) << slurp(conf());
    logger("info", "more hay");
    EXPECT_TRUE(arrives("filtered.log", "more hay"));
}

// A database that cannot take the change fails the request by its file's
// name; nothing changes in the file or the daemon, and the service goes on.
TEST_F(Honest, DatabaseFailuresChangeNothing) {
    const std::string before = slurp(conf());
    struct Case : DbFault {
        const char *says;
    };
    const Case cases[] = {
        {{"read-only", [&] { chmod(dbFile().c_str(), 0444); }, [&] { chmod(dbFile().c_str(), 0644); }}, "is read-only"},
        {lockedDb(), "database is locked"},
        {unreadableDb(), "disk I/O error; nothing was changed"},
    };
    for (const Case &c : cases) {
        c.breakIt();
        ClientRun r = slhost({"add", "Name=never.log"});
        c.mendIt();
        EXPECT_EQ(r.code, 1) << c.what << ": " << r.out << r.err;
        EXPECT_TRUE(holds(r.err, "slhost: database " + dbFile() + ": ")) << c.what << ": " << r.err;
        EXPECT_TRUE(holds(r.err, c.says)) << c.what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(slurp(conf()), before) << c.what;
        EXPECT_FALSE(holds(listJson(), "never.log")) << c.what;
        r = slhost({"status"});
        EXPECT_EQ(r.code, 0) << c.what << ": " << r.err;
        EXPECT_TRUE(holds(r.out, "agrees with the database")) << c.what << ": " << r.out;
    }
    // And afterwards the same request goes through.
    const ClientRun r = slhost({"add", "Name=now.log"});
    EXPECT_EQ(r.code, 0) << r.err;
}

// A database that is read-only from the start: the service runs; changes fail.
TEST_F(Sandboxed, ReadOnlyDatabaseFromTheStart) {
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"shutdown"}).code, 0);
    ASSERT_EQ(service->wait(), 0);
    ASSERT_EQ(chmod(dbFile().c_str(), 0444), 0);
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"init"}).code, 0);
    const std::string before = slurp(conf());
    const ClientRun r = slhost({"add", "Name=never.log"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "slhost: database " + dbFile() + ": is read-only; nothing was changed\n");
    EXPECT_EQ(slurp(conf()), before);
    chmod(dbFile().c_str(), 0644);
}

// A file that is no database is named at the start.
TEST_F(Sandboxed, CorruptDatabaseIsNamed) {
    mkdir(state.c_str(), 0700);
    {
        std::ofstream junk(dbFile());
        junk << std::string(4096, 'x');
    }
    ASSERT_FALSE(serve());
    EXPECT_EQ(service->wait(), 1);
    EXPECT_TRUE(holds(slurp(dir + "/serve.err"), "database " + dbFile() + ": ")) << slurp(dir + "/serve.err");
    EXPECT_TRUE(holds(slurp(dir + "/serve.err"), "not a database")) << slurp(dir + "/serve.err");
}

slsys::Fd connectTo(const std::string &path) {
    slsys::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd && connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) fd.reset();
    return fd;
}

// A request cut off, or beyond the limits, never runs; a client that sends
// nothing holds nobody up.
TEST_F(Honest, BrokenAndSilentClients) {
    const std::string whole = slhost::encodeMessage({"add", "Name=cut.log"});
    struct Case {
        const char *what;
        std::string bytes;
        const char *says;
    };
    std::string huge;
    for (uint32_t v : {1u, 1u << 30}) {
        for (int shift : {24, 16, 8, 0}) huge.push_back(static_cast<char>(v >> shift));
    }
    const Case cases[] = {
        {"cut off", whole.substr(0, whole.size() - 3), "request cut off; nothing was done\n"},
        {"too long a field", huge, "malformed or oversized request"},
        {"bytes after it", whole + "x", "malformed or oversized request"},
    };
    for (const Case &c : cases) {
        slsys::Fd fd = connectTo(socket());
        ASSERT_TRUE(fd);
        ASSERT_EQ(write(fd.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        shutdown(fd.get(), SHUT_WR);
        slhost::Message raw;
        slhost::Reply reply;
        ASSERT_TRUE(slhost::readMessage(fd.get(), raw)) << c.what;
        fd.reset();
        ASSERT_TRUE(slhost::decodeReply(raw, reply)) << c.what;
        EXPECT_EQ(reply.exitCode, 1) << c.what;
        EXPECT_TRUE(holds(reply.err, c.says)) << c.what << ": " << reply.err;
        EXPECT_FALSE(holds(listJson(), "cut.log")) << c.what;
        EXPECT_FALSE(holds(slurp(conf()), "cut.log")) << c.what;
    }

    // A silent client: another client's request is answered while it still
    // waits (its connection stays open until its own deadline).
    const slsys::Fd silent = connectTo(socket());
    ASSERT_TRUE(silent);
    const ClientRun r = slhost({"add", "Name=meanwhile.log"});
    EXPECT_EQ(r.code, 0) << r.err;
    pollfd p{silent.get(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the silent client was dropped before the other was answered";
    // Dropped at its deadline, unanswered.
    char byte;
    EXPECT_EQ(read(silent.get(), &byte, 1), 0);
}

// Another user reaching the socket is told that the service refuses it.
TEST_F(Honest, ForeignUserIsToldItIsRefused) {
    SL_NEED("root", geteuid() == 0 ? "" : "root (to connect as another user)");
    // Let another user reach the socket at all (the directories are 0700).
    ASSERT_EQ(chmod(state.c_str(), 0711), 0);
    ASSERT_EQ(chmod((state + "/run").c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket().c_str(), 0777), 0);
    slsys::Pipe out;
    ASSERT_TRUE(slsys::makePipe(&out));
    const pid_t child = fork();
    if (child == 0) {
        out.read.reset();
        std::string said = "cannot become another user";
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            said = "no answer";
            errno = 0;
            const slsys::Fd fd = connectTo(socket());
            slhost::Message raw;
            slhost::Reply reply;
            // The refusal comes before the request is read: it is read even when sending failed.
            if (fd) slhost::writeMessage(fd.get(), {"status"});
            if (fd && slhost::readMessage(fd.get(), raw) && slhost::decodeReply(raw, reply)) {
                said = std::to_string(reply.exitCode) + " " + reply.err;
            } else {
                said += std::string(": ") + strerror(errno);
            }
        }
        ssize_t ignored = write(out.write.get(), said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    out.write.reset();
    std::string said;
    char buf[256];
    for (ssize_t got; (got = read(out.read.get(), buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(got));
    out.read.reset();
    waitpid(child, nullptr, 0);
    chmod((state + "/run").c_str(), 0700);
    chmod(state.c_str(), 0700);
    EXPECT_EQ(said, "1 refused: this service answers only its own user (uid 0)\n");
    EXPECT_EQ(slhost({"status"}).code, 0);
}

// kill -9 of the pid that a detached service prints ends the service, the
// sandbox and the daemon.
TEST_F(Sandboxed, KillNineOfTheDetachedPidEndsEverything) {
    Program detach({SLHOST_TEST_BINARY, "--state-dir", state, "serve", "--detach"}, dir + "/detach.out",
                   dir + "/detach.err");
    ASSERT_EQ(detach.wait(), 0) << slurp(dir + "/detach.err");
    const std::string out = slurp(dir + "/detach.out");
    const size_t at = out.find("service detached (pid ");
    ASSERT_NE(at, std::string::npos) << out;
    const pid_t pid = static_cast<pid_t>(atol(out.c_str() + at + 22));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(slurp(state + "/run/slhost.pid"), std::to_string(pid) + "\n");
    ASSERT_EQ(slhost({"init"}).code, 0);
    const std::vector<pid_t> below = descendantPids(pid);
    ASSERT_FALSE(descendantPids(pid, "/usr/sbin/syslog-ng").empty());
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    for (pid_t p : below) EXPECT_TRUE(waitFor([&] { return gone(p); })) << "pid " << p << " still runs";
    EXPECT_EQ(slhost({"status"}).code, 2);
}

// A live view whose service was killed hard leaves its socket; the next
// start removes it.
TEST_F(Honest, StaleLiveSocketIsRemovedAtTheNextStart) {
    ASSERT_EQ(slhost({"add", "Name=view.log"}).code, 0);
    Program viewer({SLHOST_TEST_BINARY, "--state-dir", state, "live", "2"}, dir + "/live.out", dir + "/live.err");
    ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/live.err"), "on connection 1"); })) << slurp(dir + "/live.err");
    const std::string sock = layout->hostPath("/tmp/2_1.sock");
    ASSERT_EQ(access(sock.c_str(), F_OK), 0);
    EXPECT_TRUE(holds(slhost({"status"}).out, "live views:\n  rule 2 connection 1 (/tmp/2_1.sock)\n"));
    const std::vector<pid_t> below = descendantPids(service->pid());
    ASSERT_EQ(kill(service->pid(), SIGKILL), 0);
    EXPECT_EQ(service->wait(), 128 + SIGKILL);
    for (pid_t p : below) EXPECT_TRUE(waitFor([&] { return gone(p); }));
    EXPECT_EQ(viewer.wait(), 2);
    EXPECT_EQ(access(sock.c_str(), F_OK), 0);  // left behind
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    EXPECT_NE(access(sock.c_str(), F_OK), 0);
    EXPECT_TRUE(holds(slurp(dir + "/serve.out"), "slhost: removed the stale live-view socket /tmp/2_1.sock"));
}

}  // namespace

namespace {

using namespace slhosttest;

long verdictSeqOf(const std::string &path) {
    stockdaemon::Verdict v;
    return stockdaemon::readVerdict(path, &v) ? v.seq : 0;
}

// Another writer holds the database: the request fails before the module
// runs. The file is not replaced (same inode, same time) and the daemon's
// verdict keeps its number: no module request and no reload took place.
TEST_F(Honest, LockedDatabaseReachesNeitherTheModuleNorTheDaemon) {
    ASSERT_EQ(slhost({"add", "Name=kept.log"}).code, 0);
    const std::string verdict = layout->hostPath(stockdaemon::kVerdictPath);
    const long seq = verdictSeqOf(verdict);
    ASSERT_GT(seq, 0);
    const HostFile before = hostFile(conf().c_str());
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open(dbFile().c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::vector<std::vector<std::string>> requests{
        {"add", "Name=never.log"}, {"set", "2", "Level=err"}, {"del", "2"}};
    for (const auto &request : requests) {
        const ClientRun r = slhost(request);
        EXPECT_EQ(r.code, 1) << request[0] << ": " << r.out << r.err;
        EXPECT_EQ(r.err, "slhost: database " + dbFile() + ": database is locked; nothing was changed\n") << request[0];
    }
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    const HostFile after = hostFile(conf().c_str());
    EXPECT_EQ(after.inode, before.inode);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_EQ(verdictSeqOf(verdict), seq);
    EXPECT_TRUE(holds(slhost({"status"}).out, "agrees with the database"));
}

// Clearing a filter together with a value the module refuses: the rule's
// block was taken out first, and comes back as it was; the file, the store
// and the daemon agree, and the filter still holds.
TEST_F(Honest, RefusedFilterClearingBringsTheRuleBack) {
    ASSERT_EQ(slhost({"add", "Name=filtered.log", "FilterText=needle", "Level=debug"}).code, 0);
    const std::string list = listJson();
    const ClientRun r = slhost({"set", "2", "FilterText=", "Level=loud"});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_TRUE(holds(r.err, "slhost: rule change rejected")) << r.err;
    EXPECT_EQ(listJson(), list);
    const std::string file = slurp(conf());
    EXPECT_TRUE(holds(file, "#>>2>>")) << file;
    EXPECT_TRUE(holds(file, "needle")) << file;
    const std::string status = statusJson();
    EXPECT_TRUE(holds(status, "\"agrees\":true")) << status;
    EXPECT_TRUE(holds(status, "\"state\":\"applied\"")) << status;
    logger("info", "hay after the refusal");
    logger("info", "a needle after the refusal");
    EXPECT_TRUE(arrives("filtered.log", "a needle after the refusal")) << varLog("filtered.log");
    EXPECT_FALSE(holds(varLog("filtered.log"), "hay after the refusal"));
}

// A filter with quotes goes through the module, the daemon and both JSON
// answers unchanged.
TEST_F(Honest, QuotedFilterRoundTripsThroughTheJsonAnswers) {
    const std::string filter = "say \"hi\"";
    ClientRun r = slhost({"add", "Name=quoted.log", "FilterText=" + filter, "Level=debug"});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json rules = nlohmann::json::parse(listJson());
    ASSERT_EQ(rules.size(), 2u) << rules.dump();
    EXPECT_EQ(rules.at(1).at("instance").get<int>(), 2);
    EXPECT_EQ(rules.at(1).at("FilterText").get<std::string>(), filter);
    const nlohmann::json status = nlohmann::json::parse(statusJson());
    EXPECT_TRUE(status.at("file").at("agrees").get<bool>()) << status.dump();
    EXPECT_EQ(status.at("daemon").at("verdict").at("state").get<std::string>(), "applied") << status.dump();
    EXPECT_EQ(status.at("database").at("rules"), nlohmann::json::array({1, 2})) << status.dump();
    logger("info", "they say hi");
    logger("info", "they say \"hi\" twice");
    EXPECT_TRUE(arrives("quoted.log", "they say \"hi\" twice")) << varLog("quoted.log");
    EXPECT_FALSE(holds(varLog("quoted.log"), "they say hi")) << varLog("quoted.log");
}

// Stored values and log messages come from anyone: what slhost prints holds
// no control byte of theirs, only its escape; tabs and UTF-8 stay.
TEST_F(Honest, ControlBytesReachNoTerminal) {
    const std::string title = "\x1b]0;owned\x07";
    ClientRun r = slhost({"add", "Name=esc.log", "Level=err", "Source=user", "FilterText=caf\xc3\xa9" + title});
    ASSERT_EQ(r.code, 0) << r.err;
    r = slhost({"list"});
    EXPECT_TRUE(holds(r.out, "FilterText=caf\xc3\xa9\\x1b]0;owned\\x07")) << r.out;
    EXPECT_FALSE(holds(r.out, "\x1b")) << r.out;
    r = slhost({"list", "--json"});
    EXPECT_TRUE(holds(r.out, "\"FilterText\":\"caf\xc3\xa9\\u001b]0;owned\\u0007\"")) << r.out;
    EXPECT_FALSE(holds(r.out, "\x1b")) << r.out;

    Program viewer({SLHOST_TEST_BINARY, "--state-dir", state, "live", "1", "--count", "1", "--timeout", "20"},
                   dir + "/live.out", dir + "/live.err");
    ASSERT_TRUE(waitFor([&] { return holds(slurp(dir + "/live.err"), "live view of rule 1") || !viewer.running(); }))
        << slurp(dir + "/live.err");
    logger("err", "tab\there " + title + " end");
    EXPECT_EQ(viewer.wait(), 0) << slurp(dir + "/live.err");
    const std::string got = slurp(dir + "/live.out");
    EXPECT_TRUE(holds(got, "tab\there \\x1b]0;owned\\x07 end")) << got;
    EXPECT_FALSE(holds(got, "\x1b")) << got;
}

}  // namespace

namespace {

using namespace slhosttest;

// status is what says what is wrong: it answers while the database is
// locked or cannot be read, naming the fault; list names it too.
TEST_F(Honest, StatusAndListNameADatabaseFault) {
    struct Case : DbFault {
        const char *says;
    };
    const Case cases[] = {
        {lockedDb(), "database is locked"},
        {unreadableDb(), "disk I/O error"},
    };
    for (const Case &c : cases) {
        c.breakIt();
        const ClientRun status = slhost({"status"});
        const ClientRun json = slhost({"status", "--json"});
        const ClientRun list = slhost({"list"});
        c.mendIt();
        EXPECT_EQ(status.code, 0) << c.what << ": " << status.err;
        EXPECT_TRUE(holds(status.out, "database: cannot be read now: database " + dbFile() + ": ")) << status.out;
        EXPECT_TRUE(holds(status.out, c.says)) << c.what << ": " << status.out;
        EXPECT_TRUE(holds(status.out, "daemon: running")) << status.out;
        EXPECT_TRUE(holds(status.out, "is unknown while the database cannot be read")) << status.out;
        ASSERT_EQ(json.code, 0) << json.err;
        const nlohmann::json j = nlohmann::json::parse(json.out);
        EXPECT_TRUE(holds(j.at("database").at("fault").get<std::string>(), c.says)) << json.out;
        EXPECT_TRUE(j.at("file").at("agrees").is_null()) << json.out;
        EXPECT_EQ(list.code, 1);
        EXPECT_TRUE(holds(list.err, "slhost: cannot read the rules: database " + dbFile() + ": ")) << list.err;
        EXPECT_TRUE(holds(list.err, c.says)) << c.what << ": " << list.err;
        EXPECT_FALSE(holds(list.err, "nothing was changed")) << list.err;
    }
    EXPECT_TRUE(holds(slhost({"status"}).out, "agrees with the database"));
}

}  // namespace

namespace {

using namespace slhosttest;

// init on a full configuration directory (a small tmpfs inside the sandbox,
// holding the running file): the module keeps the old file, and the answer
// and status say the daemon runs the previous rules, never that none runs.
TEST_F(Honest, InitOnAFullConfigurationDirectory) {
    const pid_t daemon = stockDaemon();
    ASSERT_GT(daemon, 0);
    const std::string etc = std::string(slhost::kConfPath).substr(0, std::string(slhost::kConfPath).rfind('/'));
    std::map<std::string, std::string> files{{"syslog-ng.conf", slurp(conf())}};
    ASSERT_TRUE(holds(files["syslog-ng.conf"], "#>>1>>")) << files["syslog-ng.conf"];
    ASSERT_TRUE(fullTmpfsAt(etc, files));
    const ClientRun r = slhost({"init"});
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_TRUE(holds(r.out + r.err, "startup: the module did not rewrite " + std::string(slhost::kConfPath))) << r.out << r.err;
    EXPECT_TRUE(holds(r.out + r.err, "; the daemon runs the previous rules (")) << r.out << r.err;
    EXPECT_FALSE(holds(r.out + r.err, "no daemon runs")) << r.out << r.err;
    const std::string json = slhost({"init", "--json"}).out;
    EXPECT_FALSE(holds(json, "not-running")) << json;
    const std::string status = slhost({"status"}).out;
    EXPECT_TRUE(holds(status, "the daemon runs the previous rules")) << status;
    EXPECT_FALSE(holds(status, "not running")) << status;
    EXPECT_EQ(stockDaemon(), daemon);
}

}  // namespace
