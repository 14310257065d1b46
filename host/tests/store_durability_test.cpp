// A commit of the data model is on storage when it returns, under the
// pessimistic model of docs/testing.md (what no fsync covered may be lost):
// the rollback journal is synced before the database file is overwritten,
// the database file is synced before the journal is deleted (the commit),
// and that deletion is followed by a sync of the directory. The calls are
// recorded by a VFS over the default one while one change is stored.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "datamodel_store.h"
#include "rule_params.h"
#include "scratch_dir.h"
#include "wrapping_vfs.h"

namespace {

struct Call {
    enum Kind { Write, Sync, Delete } kind;
    std::string file;  // "db", "journal" or the name
    bool dirSync = false;  // Delete: the directory synced after it
};

// Records writes, syncs and deletes of every file that SQLite opens.
struct RecordingVfs {
    static void install() {
        slhosttest::VfsHooks hooks;
        hooks.tag = role;
        hooks.write = [](int tag) { return note({Call::Write, kRoles[tag]}); };
        hooks.truncate = [](int tag) { return note({Call::Write, kRoles[tag]}); };
        hooks.sync = [](int tag) { return note({Call::Sync, kRoles[tag]}); };
        hooks.remove = [](const char *name, int dirSync) { return note({Call::Delete, kRoles[role(name)], dirSync != 0}); };
        slhosttest::WrappingVfs::install("slhost-test-recording", hooks);
    }
    static inline std::vector<Call> calls;
    static inline bool recording = false;

private:
    // A file's tag is its role, as Call names it.
    enum Role { Temporary, Journal, Db, Other };
    static constexpr const char *kRoles[] = {"temporary", "journal", "db", "other"};
    static int role(const char *name) {
        if (name == nullptr) return Temporary;
        const std::string n(name);
        if (n.size() >= 8 && n.compare(n.size() - 8, 8, "-journal") == 0) return Journal;
        if (n.size() >= 12 && n.compare(n.size() - 12, 12, "datamodel.db") == 0) return Db;
        return Other;
    }
    static int note(Call c) {
        if (recording) calls.push_back(c);
        return SQLITE_OK;
    }
};

struct WithRecordingVfs {
    WithRecordingVfs() { RecordingVfs::install(); }
    ~WithRecordingVfs() {
        RecordingVfs::recording = false;
        slhosttest::WrappingVfs::uninstall();
    }
};

class StoreDurability : private WithRecordingVfs, public ::testing::Test {
protected:
    StoreDurability() : store(slhosttest::scratchDir() + "/datamodel.db") {}
    slhost::DataModelStore store;
};

std::string describe(const std::vector<Call> &calls) {
    std::string out;
    for (const Call &c : calls) {
        out += (c.kind == Call::Write ? "write " : c.kind == Call::Sync ? "sync " : "delete ") + c.file +
               (c.dirSync ? " +dir" : "") + "; ";
    }
    return out;
}

TEST_F(StoreDurability, EveryCommitIsOnStorageWhenItReturns) {
    std::map<uint16_t, std::string> values;
    for (const slhost::RuleParam &p : slhost::ruleParams()) values[p.id] = slhost::defaultValueOf(p.id);
    // An add, a change and a removal, each one transaction as the service makes them.
    const std::vector<std::function<void()>> changes = {
        [&] { store.putRule(2, values); },
        [&] { store.updateRule(2, {{12, "err"}}); },
        [&] { store.removeRule(2); },
    };
    for (const auto &change : changes) {
        RecordingVfs::calls.clear();
        RecordingVfs::recording = true;
        {
            slhost::Transaction tx(store);
            change();
            tx.commit();
        }
        RecordingVfs::recording = false;
        const std::vector<Call> &calls = RecordingVfs::calls;
        SCOPED_TRACE(describe(calls));
        // The journal, synced; the database written and synced; the journal
        // deleted, the directory synced after it; and nothing after that.
        long lastJournalWrite = -1, journalSynced = -1, firstDbWrite = -1, lastDbWrite = -1, dbSynced = -1,
             deleted = -1;
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call &c = calls[i];
            const long at = static_cast<long>(i);
            if (c.kind == Call::Write && c.file == "journal") lastJournalWrite = at;
            if (c.kind == Call::Sync && c.file == "journal" && firstDbWrite < 0) journalSynced = at;
            if (c.kind == Call::Write && c.file == "db") {
                if (firstDbWrite < 0) firstDbWrite = at;
                lastDbWrite = at;
            }
            if (c.kind == Call::Sync && c.file == "db") dbSynced = at;
            if (c.kind == Call::Delete && c.file == "journal") {
                deleted = at;
                EXPECT_TRUE(c.dirSync) << "the journal's deletion is the commit: the directory must be synced";
            }
        }
        ASSERT_GE(firstDbWrite, 0);
        EXPECT_GT(journalSynced, lastJournalWrite < firstDbWrite ? lastJournalWrite : -1);
        EXPECT_LT(journalSynced, firstDbWrite);
        EXPECT_GT(dbSynced, lastDbWrite);
        ASSERT_GE(deleted, 0);
        EXPECT_GT(deleted, dbSynced);
        EXPECT_EQ(deleted, static_cast<long>(calls.size()) - 1);
    }
}

}  // namespace
