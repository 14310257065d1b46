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

namespace {

struct Call {
    enum Kind { Write, Sync, Delete } kind;
    std::string file;  // "db", "journal" or the name
    bool dirSync = false;  // Delete: the directory synced after it
};

// Records writes, syncs and deletes of every file that SQLite opens.
class RecordingVfs {
public:
    static void install() {
        real_ = sqlite3_vfs_find(nullptr);
        vfs_ = *real_;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.zName = "slhost-test-recording";
        vfs_.pNext = nullptr;
        vfs_.xOpen = open;
        vfs_.xDelete = remove;
        ASSERT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    }
    static void uninstall() {
        sqlite3_vfs_register(real_, 1);
        sqlite3_vfs_unregister(&vfs_);
    }
    static std::vector<Call> calls;
    static bool recording;

private:
    struct File {
        sqlite3_file base;
        char role[16];
        sqlite3_file *real() { return reinterpret_cast<sqlite3_file *>(this + 1); }
    };
    static File *of(sqlite3_file *f) { return reinterpret_cast<File *>(f); }
    static std::string role(const char *name) {
        if (name == nullptr) return "temporary";
        const std::string n(name);
        if (n.size() >= 8 && n.compare(n.size() - 8, 8, "-journal") == 0) return "journal";
        if (n.size() >= 12 && n.compare(n.size() - 12, 12, "datamodel.db") == 0) return "db";
        return "other";
    }
    static void note(Call c) {
        if (recording) calls.push_back(c);
    }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags) {
        File *f = of(file);
        snprintf(f->role, sizeof f->role, "%s", role(name).c_str());
        const int rc = real_->xOpen(real_, name, f->real(), flags, outFlags);
        f->base.pMethods = f->real()->pMethods != nullptr ? &methods_ : nullptr;
        return rc;
    }
    static int remove(sqlite3_vfs *, const char *name, int dirSync) {
        note({Call::Delete, role(name), dirSync != 0});
        return real_->xDelete(real_, name, dirSync);
    }
    static int close(sqlite3_file *f) { return of(f)->real()->pMethods->xClose(of(f)->real()); }
    static int read(sqlite3_file *f, void *buf, int n, sqlite3_int64 at) {
        return of(f)->real()->pMethods->xRead(of(f)->real(), buf, n, at);
    }
    static int write(sqlite3_file *f, const void *buf, int n, sqlite3_int64 at) {
        note({Call::Write, of(f)->role});
        return of(f)->real()->pMethods->xWrite(of(f)->real(), buf, n, at);
    }
    static int truncate(sqlite3_file *f, sqlite3_int64 size) {
        note({Call::Write, of(f)->role});
        return of(f)->real()->pMethods->xTruncate(of(f)->real(), size);
    }
    static int sync(sqlite3_file *f, int flags) {
        note({Call::Sync, of(f)->role});
        return of(f)->real()->pMethods->xSync(of(f)->real(), flags);
    }
    static int fileSize(sqlite3_file *f, sqlite3_int64 *size) {
        return of(f)->real()->pMethods->xFileSize(of(f)->real(), size);
    }
    static int lock(sqlite3_file *f, int level) { return of(f)->real()->pMethods->xLock(of(f)->real(), level); }
    static int unlock(sqlite3_file *f, int level) { return of(f)->real()->pMethods->xUnlock(of(f)->real(), level); }
    static int checkReserved(sqlite3_file *f, int *out) {
        return of(f)->real()->pMethods->xCheckReservedLock(of(f)->real(), out);
    }
    static int fileControl(sqlite3_file *f, int op, void *arg) {
        return of(f)->real()->pMethods->xFileControl(of(f)->real(), op, arg);
    }
    static int sectorSize(sqlite3_file *f) { return of(f)->real()->pMethods->xSectorSize(of(f)->real()); }
    static int device(sqlite3_file *f) { return of(f)->real()->pMethods->xDeviceCharacteristics(of(f)->real()); }
    static int shmMap(sqlite3_file *f, int region, int size, int extend, void volatile **p) {
        return of(f)->real()->pMethods->xShmMap(of(f)->real(), region, size, extend, p);
    }
    static int shmLock(sqlite3_file *f, int offset, int n, int flags) {
        return of(f)->real()->pMethods->xShmLock(of(f)->real(), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file *f) { of(f)->real()->pMethods->xShmBarrier(of(f)->real()); }
    static int shmUnmap(sqlite3_file *f, int del) { return of(f)->real()->pMethods->xShmUnmap(of(f)->real(), del); }
    static int fetch(sqlite3_file *f, sqlite3_int64 at, int n, void **p) {
        return of(f)->real()->pMethods->xFetch(of(f)->real(), at, n, p);
    }
    static int unfetch(sqlite3_file *f, sqlite3_int64 at, void *p) {
        return of(f)->real()->pMethods->xUnfetch(of(f)->real(), at, p);
    }

    static sqlite3_vfs *real_;
    static sqlite3_vfs vfs_;
    static const sqlite3_io_methods methods_;
};

std::vector<Call> RecordingVfs::calls;
bool RecordingVfs::recording = false;
sqlite3_vfs *RecordingVfs::real_ = nullptr;
sqlite3_vfs RecordingVfs::vfs_{};
const sqlite3_io_methods RecordingVfs::methods_ = {
    3,        close,   read,   write,  truncate,   sync,     fileSize, lock,    unlock,
    checkReserved, fileControl, sectorSize, device, shmMap, shmLock, shmBarrier, shmUnmap, fetch, unfetch};

struct WithRecordingVfs {
    WithRecordingVfs() { RecordingVfs::install(); }
    ~WithRecordingVfs() {
        RecordingVfs::recording = false;
        RecordingVfs::uninstall();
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
