// A power cut at any point of a rule change, then a restart with init: the
// module's file, the database and the daemon agree again, and a change that
// was answered is kept. The module's file is old or new at every cut
// (tests/fault, crash states) and the database commits before the answer with
// a commit that is on storage when it returns (store_test.cpp); the states
// here are the combinations those leave, each written to the state
// directory of a service killed at the cut, which then restarts.
#include "sandboxed_service.h"
#include "verdict.h"

namespace {

using namespace slhosttest;

struct Change {
    const char *label;
    std::vector<std::vector<std::string>> before;  // requests that make the old state
    std::vector<std::string> request;
    const char *newText;  // what the new file holds and the old one does not
    bool newHoldsIt;      // false: the new file lacks it (a deletion)
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.label; }

const Change kChanges[] = {
    {"add", {}, {"add", "Name=cut.log", "Level=err", "Source=user"}, "#>>2>>", true},
    {"set", {{"add", "Name=cut.log", "Level=err", "Source=user"}}, {"set", "2", "Level=warn"}, "filter(f_warn)", true},
    {"del", {{"add", "Name=cut.log", "Level=err", "Source=user"}}, {"del", "2"}, "#>>2>>", false},
};

struct Snapshot {
    std::string db;
    std::string conf;
};

class CutAndRestart : public Sandboxed, public ::testing::WithParamInterface<Change> {
protected:
    Snapshot take() { return {slurp(dbFile()), slurp(conf())}; }

    // The power goes: the service, its sandbox and the daemon end at once.
    void cut() {
        const pid_t daemon = stockDaemon();
        ASSERT_EQ(kill(service->pid(), SIGKILL), 0);
        service->wait();
        if (daemon > 0) {
            ASSERT_TRUE(waitFor([&] { return gone(daemon); })) << "the daemon outlived its sandbox";
        }
        service.reset();
    }

    static void put(const std::string &path, const std::string &bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    // What storage held at the cut; a temporary file when the cut came
    // while the module was writing it.
    void restore(const std::string &db, const std::string &file, bool temporary) {
        unlink((dbFile() + "-journal").c_str());
        put(dbFile(), db);
        put(conf(), file);
        const std::string tmp = layout->hostPath(slhost::kTmpConfPath);
        unlink(tmp.c_str());
        if (temporary) put(tmp, file.substr(0, file.size() / 3));
    }

    struct Restarted {
        std::string list;
        std::string conf;
    };

    // The restart: the service on the state as it is, then init; file,
    // database and daemon must agree.
    Restarted restart(const std::string &what) {
        SCOPED_TRACE(what);
        Restarted out;
        EXPECT_TRUE(serve()) << slurp(dir + "/serve.err");
        if (!service || !service->running()) return out;
        const ClientRun init = slhost({"init"});
        EXPECT_EQ(init.code, 0) << init.out << init.err;
        const ClientRun status = slhost({"status", "--json"});
        EXPECT_EQ(status.code, 0) << status.err;
        EXPECT_TRUE(holds(status.out, "\"agrees\":true")) << status.out;
        EXPECT_TRUE(holds(status.out, "\"running\":true")) << status.out;
        EXPECT_TRUE(holds(status.out, "\"state\":\"" + std::string(stockdaemon::kStarted) + "\"")) << status.out;
        EXPECT_FALSE(hostFile(layout->hostPath(slhost::kTmpConfPath).c_str()).exists);
        out.list = storedRulesOf(slhost({"list"}).out);
        out.conf = slurp(conf());
        cut();
        return out;
    }
};

TEST_P(CutAndRestart, FileDatabaseAndDaemonAgreeAndAnAnsweredChangeStays) {
    const Change &c = GetParam();
    ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
    ASSERT_EQ(slhost({"init"}).code, 0);
    for (const std::vector<std::string> &r : c.before) ASSERT_EQ(slhost(r).code, 0);
    const Snapshot old = take();
    const std::string oldList = storedRulesOf(slhost({"list"}).out);
    const ClientRun answer = slhost(c.request);
    ASSERT_EQ(answer.code, 0) << answer.out << answer.err;  // answered: the change must stay
    const Snapshot fresh = take();
    const std::string newList = storedRulesOf(slhost({"list"}).out);
    ASSERT_NE(oldList, newList);
    ASSERT_EQ(holds(fresh.conf, c.newText), c.newHoldsIt) << fresh.conf;
    ASSERT_EQ(holds(old.conf, c.newText), !c.newHoldsIt) << old.conf;
    cut();

    // Cut before the module's rename: the old file (and part of the new one
    // at the temporary path), the old database.
    restore(old.db, old.conf, true);
    const Restarted beforeRename = restart("cut before the rename");
    EXPECT_EQ(beforeRename.list, oldList);
    EXPECT_EQ(holds(beforeRename.conf, c.newText), !c.newHoldsIt) << beforeRename.conf;

    // After the rename, before the commit: the new file, the old database;
    // the change was not answered, and init puts the old rules back.
    restore(old.db, fresh.conf, false);
    const Restarted beforeCommit = restart("cut after the rename, before the commit");
    EXPECT_EQ(beforeCommit.list, oldList);
    EXPECT_EQ(beforeCommit.conf, beforeRename.conf);

    // After the commit, answered or not: the new file and database.
    restore(fresh.db, fresh.conf, false);
    const Restarted afterCommit = restart("cut after the commit");
    EXPECT_EQ(afterCommit.list, newList);
    EXPECT_EQ(holds(afterCommit.conf, c.newText), c.newHoldsIt) << afterCommit.conf;
}

INSTANTIATE_TEST_SUITE_P(Changes, CutAndRestart, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change> &tp) { return std::string(tp.param.label); });

}  // namespace
