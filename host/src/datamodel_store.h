// The data model of the served object in one SQLite file: rule instances and
// their parameters by id and name. Paths and values only ever reach SQL as
// bound parameters.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "help_objlist.h"

namespace slhost {

struct StoredParam {
    uint16_t id;
    std::string name;
    std::string value;
};

struct StoredRule {
    int instance;
    std::vector<StoredParam> params;  // in id order
};

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DataModelStore {
public:
    // Opens or creates the file (its directory too). A new file holds the
    // protected rule 1.
    enum Mode { kReadWrite, kReadOnly };
    // kReadOnly: an existing file, read only (list and show without a service).
    explicit DataModelStore(const std::string &file, Mode mode = kReadWrite);
    ~DataModelStore();
    DataModelStore(const DataModelStore &) = delete;
    DataModelStore &operator=(const DataModelStore &) = delete;

    std::vector<int> instances();                      // ascending
    std::optional<StoredRule> rule(int instance);
    std::vector<StoredRule> rules();                   // ascending
    // The instance whose object path this is, looked up as a value.
    std::optional<int> instanceOfPath(const std::string &path);
    int lowestFreeInstance();

    const std::string &file() const { return file_; }

    // How a commit reaches storage: the journal mode and the synchronous
    // level (0 off, 1 normal, 2 full, 3 extra) of this connection.
    struct Durability {
        std::string journalMode;
        int synchronous;
    };
    Durability durability();

    void putRule(int instance, const std::map<uint16_t, std::string> &values);
    void updateRule(int instance, const std::map<uint16_t, std::string> &values);
    void removeRule(int instance);

    // The framework's database call: flags 2 on the served object lists one
    // record per instance path in instance order; flags 256 on an instance
    // path gives that instance's record with its parameters. 0 on success.
    int32_t getFromDb(ObjRecord *head, const char *path, uint32_t flags);

private:
    friend class Transaction;
    void exec(const char *sql);
    [[noreturn]] void fail(const std::string &what) const;
    std::string file_;
    sqlite3 *db_ = nullptr;
};

// A write transaction, taken at once (BEGIN IMMEDIATE): a database that is
// read-only or locked by another writer fails here, before anything else is
// done. Rolled back on destruction unless committed.
class Transaction {
public:
    explicit Transaction(DataModelStore &store);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    // Throws StoreError; the transaction is over either way.
    void commit();

private:
    DataModelStore &store_;
    bool open_ = false;
};

}  // namespace slhost
