/*
 * Keeps numbered rules and their parameters in two SQLite tables and answers the framework's list
 * and value requests from them. The constructor opens the file, fills a fresh one with the tables
 * and rule 1 in one transaction, and reads both tables once before the store can be used.
 * Statement turns SQLite errors into StoreError, and getFromDb is where these become -1 for its
 * C-style caller. putRule, updateRule and removeRule begin no transaction themselves: a caller
 * whose changes must land together holds a Transaction around them and ends it with commit().
 */
#include "datamodel_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "rule_params.h"
#include "unique_fd.h"

namespace slhost {

namespace {

// One prepared statement, finalized on every path.
class Statement {
public:
    // When prepare fails, SQLite leaves stmt_ null and the throw skips the destructor, so there is
    // nothing to finalize.
    Statement(sqlite3 *db, const char *sql, const std::string &file) : db_(db), file_(file) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, int64_t value) {
        if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary such as
    // instancePath(instance) may be gone before run(). Parameters count from 1, result columns
    // from 0.
    Statement &bind(int index, const std::string &text) {
        if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                              SQLITE_TRANSIENT) != SQLITE_OK) {
            fail("bind");
        }
        return *this;
    }
    // True while a row is there.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail("step");
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    int64_t integer(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string text(int col) {
        // The text is fetched before its length, as sqlite3_column_bytes then counts the bytes of
        // that same UTF-8 form. An SQL NULL becomes an empty string.
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, col));
        return p == nullptr ? std::string()
                            : std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
    }

private:
    // sqlite3_errmsg tells of the latest call on the connection, so this has to run before any
    // other SQLite call.
    [[noreturn]] void fail(const char *what) {
        throw StoreError("database " + file_ + ": " + what + ": " + sqlite3_errmsg(db_));
    }
    sqlite3 *db_;
    // A reference, not a copy: the string must outlive the statement, as the store's own file_
    // does.
    const std::string &file_;
    sqlite3_stmt *stmt_ = nullptr;
};

// Deleting an instance takes its param rows along through the cascade. The key (instance, id) is
// what the upsert in updateRule conflicts on.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS instance ("
    " num INTEGER PRIMARY KEY CHECK (num >= 1),"
    " path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS param ("
    " instance INTEGER NOT NULL REFERENCES instance(num) ON DELETE CASCADE,"
    " id INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " PRIMARY KEY (instance, id));";

}  // namespace

DataModelStore::DataModelStore(const std::string &file, Mode mode) : file_(file) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    std::error_code ec;
    // The error code is not looked at: without the directory the open below fails and throws with
    // the file's name.
    if (!parent.empty() && mode == kReadWrite) std::filesystem::create_directories(parent, ec);
    // The data model is its user's only, and so is the journal, which SQLite
    // makes with the database's mode.
    if (mode == kReadWrite) {
        const Fd made(open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
        struct stat st{};
        // A file that was there before keeps only its owner's bits: 0644 & 077 is 044, so the mode
        // becomes 0644 & 0700 = 0600. One owned by another user keeps its mode.
        if (made && fstat(made.get(), &st) == 0 && (st.st_mode & 077) != 0 && st.st_uid == getuid()) {
            fchmod(made.get(), st.st_mode & 0700);
        }
    }
    const int flags = mode == kReadWrite ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when the open fails. The message is taken from it
        // first, and then it still has to be closed.
        std::string msg = "cannot open database " + file + ": " +
                          (db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory");
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(msg);
    }
    // The destructor does not run for a constructor that throws, so the handle is closed in the
    // catch below. By then unwinding has ended the statements and the transaction that use it.
    try {
        // Another writer gets a moment; after that the request fails with "locked".
        sqlite3_busy_timeout(db_, 1000);
        // This setting belongs to the connection, not the file. Without it the cascade would not
        // run and a removed rule would leave its parameters behind.
        exec("PRAGMA foreign_keys = ON;");
        if (mode == kReadWrite) {
            // A change is answered only after its commit, which must then
            // survive a power cut: a rollback journal whose deletion (the
            // commit) is followed by a sync of the directory, so that the
            // journal cannot come back and roll the change away. EXTRA is
            // FULL plus that sync; the mode is set, as a file may carry
            // another one from its last user.
            exec("PRAGMA journal_mode = DELETE;");
            exec("PRAGMA synchronous = EXTRA;");
        }
        // Only a database without the tables is new; one emptied by its user stays empty.
        const bool fresh =
            !Statement(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'instance';", file_)
                 .step();
        if (fresh && mode == kReadOnly) fail("holds no rules table (not a database of this service)");
        if (fresh) {
            // Tables and rule 1 are committed together, so a setup that breaks off leaves a file
            // that is still fresh at the next open.
            Transaction tx(*this);
            exec(kSchema);
            std::map<uint16_t, std::string> values;
            for (const RuleParam &p : ruleParams()) values[p.id] = protectedRuleValueOf(p.id);
            putRule(1, values);
            tx.commit();
        }
        // A file that is no database of this service: said now, by its name.
        Statement(db_, "SELECT num, path FROM instance LIMIT 1;", file_).run();
        // An empty table passes: a missing table or column already fails in prepare.
        Statement(db_, "SELECT instance, id, name, value FROM param LIMIT 1;", file_).run();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

DataModelStore::~DataModelStore() { sqlite3_close(db_); }

void DataModelStore::fail(const std::string &what) const {
    throw StoreError("database " + file_ + ": " + what);
}

void DataModelStore::exec(const char *sql) {
    char *err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err != nullptr ? err : "failed";
        sqlite3_free(err);
        fail(msg);
    }
}

Transaction::Transaction(DataModelStore &store) : store_(store) {
    // A file without write permission is read-only for this service, even
    // where the user could write it anyway (root).
    struct stat st{};
    // One write bit is enough: 0644 & 0222 is 0200 and passes, 0444 gives 0 and is refused. If
    // stat fails, the mode is not judged.
    if (sqlite3_db_readonly(store_.db_, "main") == 1 ||
        (stat(store_.file_.c_str(), &st) == 0 && (st.st_mode & 0222) == 0)) {
        store_.fail("is read-only");
    }
    store_.exec("BEGIN IMMEDIATE;");
    open_ = true;
}

// A failed rollback is ignored, as a destructor may run during unwinding and must not throw.
Transaction::~Transaction() {
    // SQLite may have ended the transaction itself (a failed commit rolls back).
    if (open_ && sqlite3_get_autocommit(store_.db_) == 0) sqlite3_exec(store_.db_, "ROLLBACK;", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    // Cleared first, so that the destructor does nothing however the commit ends.
    open_ = false;
    char *err = nullptr;
    if (sqlite3_exec(store_.db_, "COMMIT;", nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err != nullptr ? err : "failed";
        sqlite3_free(err);
        // A COMMIT that met a lock leaves the transaction open, which autocommit 0 shows; it is
        // rolled back before the throw.
        if (sqlite3_get_autocommit(store_.db_) == 0) sqlite3_exec(store_.db_, "ROLLBACK;", nullptr, nullptr, nullptr);
        store_.fail("cannot store the change: " + msg);
    }
}

// Asks SQLite instead of repeating what the constructor requested, since SQLite may keep another
// journal mode. Where both settings were taken, a kReadWrite store gives "delete" and 3.
DataModelStore::Durability DataModelStore::durability() {
    Durability d{"", -1};
    Statement mode(db_, "PRAGMA journal_mode;", file_);
    if (mode.step()) d.journalMode = mode.text(0);
    Statement sync(db_, "PRAGMA synchronous;", file_);
    if (sync.step()) d.synchronous = static_cast<int>(sync.integer(0));
    return d;
}

std::vector<int> DataModelStore::instances() {
    Statement s(db_, "SELECT num FROM instance ORDER BY num;", file_);
    std::vector<int> out;
    while (s.step()) out.push_back(static_cast<int>(s.integer(0)));
    return out;
}

// The instance is looked up on its own first, so that a rule without parameters gives an empty
// list and only a missing one gives no value.
std::optional<StoredRule> DataModelStore::rule(int instance) {
    {
        Statement s(db_, "SELECT 1 FROM instance WHERE num = ?1;", file_);
        s.bind(1, instance);
        if (!s.step()) return std::nullopt;
    }
    Statement s(db_, "SELECT id, name, value FROM param WHERE instance = ?1 ORDER BY id;", file_);
    s.bind(1, instance);
    StoredRule out{instance, {}};
    while (s.step()) {
        out.params.push_back({static_cast<uint16_t>(s.integer(0)), s.text(1), s.text(2)});
    }
    return out;
}

std::vector<StoredRule> DataModelStore::rules() {
    std::vector<StoredRule> out;
    for (int n : instances()) {
        // An instance that another connection removed since the numbers were read is left out.
        if (auto r = rule(n)) out.push_back(std::move(*r));
    }
    return out;
}

std::optional<int> DataModelStore::instanceOfPath(const std::string &path) {
    Statement s(db_, "SELECT num FROM instance WHERE path = ?1;", file_);
    s.bind(1, path);
    if (!s.step()) return std::nullopt;
    return static_cast<int>(s.integer(0));
}

// Counts along the ascending numbers until one differs: 1, 2, 4 gives 3, while 1, 2, 3 gives 4 and
// an empty table 1.
int DataModelStore::lowestFreeInstance() {
    int expected = 1;
    for (int n : instances()) {
        if (n != expected) break;
        ++expected;
    }
    return expected;
}

// A plain INSERT: a number already in use throws instead of being overwritten. The instance row
// goes first because the param rows refer to it.
void DataModelStore::putRule(int instance, const std::map<uint16_t, std::string> &values) {
    Statement add(db_, "INSERT INTO instance (num, path) VALUES (?1, ?2);", file_);
    add.bind(1, instance).bind(2, instancePath(instance)).run();
    updateRule(instance, values);
}

// Ids not in the map keep their stored values. An unknown id throws after the smaller ids were
// written, and the caller's Transaction is what undoes those.
void DataModelStore::updateRule(int instance, const std::map<uint16_t, std::string> &values) {
    for (const auto &[id, value] : values) {
        const char *name = paramNameOf(id);
        if (name == nullptr) fail("no parameter of id " + std::to_string(id));
        Statement s(db_,
                    "INSERT INTO param (instance, id, name, value) VALUES (?1, ?2, ?3, ?4)"
                    " ON CONFLICT (instance, id) DO UPDATE SET value = excluded.value;", file_);
        s.bind(1, instance).bind(2, id).bind(3, std::string(name)).bind(4, value).run();
    }
}

// The parameters go with the row by cascade. A number that does not exist is no error.
void DataModelStore::removeRule(int instance) {
    Statement s(db_, "DELETE FROM instance WHERE num = ?1;", file_);
    s.bind(1, instance).run();
}

// No StoreError leaves this method. Records added to head before a failure stay there, so the list
// means something only when 0 comes back.
int32_t DataModelStore::getFromDb(ObjRecord *head, const char *path, uint32_t flags) {
    if (head == nullptr || path == nullptr) return -1;
    try {
        if (flags == SL_DB_LIST_INSTANCES) {
            if (strcmp(path, slhost::kServedObject) != 0) return -1;
            Statement s(db_, "SELECT path FROM instance ORDER BY num;", file_);
            while (s.step()) {
                if (help_addObjList(head, s.text(0).c_str(), 0, 0, HELP_LIST_KIND, 0) == nullptr) {
                    return -1;
                }
            }
            return 0;
        }
        if (flags == SL_DB_INSTANCE_VALUES) {
            const std::optional<int> n = instanceOfPath(path);
            if (!n) return -1;
            const std::optional<StoredRule> stored = rule(*n);
            if (!stored) return -1;
            ObjRecord *obj = help_addObjList(head, instancePath(*n).c_str(), 0, 0, HELP_LIST_KIND, 0);
            if (obj == nullptr) return -1;
            for (const StoredParam &p : stored->params) {
                ParamRecord *rec = help_addParamList(obj, p.name.c_str(), 0, p.value.c_str(), 0);
                if (rec == nullptr) return -1;
                // The id is no argument of help_addParamList and is set on the record afterwards.
                rec->paramId = p.id;
            }
            return 0;
        }
    } catch (const StoreError &) {
        return -1;
    }
    return -1;
}

}  // namespace slhost
