// The data model failing under a change, and the JSON of what it holds: the
// write lock is taken before the module is asked, a commit that fails after
// the module took the change is answered as a failure with the change undone,
// and every text comes out of list and status as the JSON value it is. Over
// the scripted module (scripted_handler.h), in this process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "datamodel_store.h"
#include "json.h"
#include "request_handler.h"
#include "scripted_handler.h"
#include "verdict.h"
#include "wrapping_vfs.h"

namespace {

// While armed, fails every sync and every write to the data model's own file
// and its write-ahead log: the journal of a rollback-mode transaction is
// still written, so what fails is the COMMIT, in whichever journal mode the
// store runs.
struct FailingVfs {
    static void install() {
        slhosttest::VfsHooks hooks;
        hooks.tag = [](const char *name) {
            // 1: the database file or its WAL
            return name != nullptr && (endsWith(name, "/datamodel.db") || endsWith(name, "/datamodel.db-wal")) ? 1 : 0;
        };
        hooks.write = [](int target) { return armed && target == 1 ? SQLITE_IOERR_WRITE : SQLITE_OK; };
        hooks.sync = [](int) { return armed ? SQLITE_IOERR_FSYNC : SQLITE_OK; };
        slhosttest::WrappingVfs::install("slhost-test-failing", hooks);
    }
    static inline bool armed = false;

private:
    static bool endsWith(const char *name, const char *tail) {
        const size_t n = strlen(name);
        const size_t t = strlen(tail);
        return n >= t && strcmp(name + n - t, tail) == 0;
    }
};

// Installed before the fixture's store opens, removed after it closed.
struct WithFailingVfs {
    WithFailingVfs() { FailingVfs::install(); }
    ~WithFailingVfs() {
        FailingVfs::armed = false;
        slhosttest::WrappingVfs::uninstall();
    }
};

class StoreFailure : private WithFailingVfs, public slhosttest::ScriptedHandler {
protected:
    StoreFailure() {
        calls = scripted<uint32_t>("scriptedCalls");
        params = scripted<char>("scriptedParams");
        *calls = 0;
    }

    // What the database file holds, read through a connection of its own.
    std::string dump() {
        sqlite3 *db = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_open_v2((dir + "/datamodel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db,
                                     "SELECT i.num, i.path, p.id, p.name, p.value FROM instance i"
                                     " LEFT JOIN param p ON p.instance = i.num ORDER BY i.num, p.id;",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        while (sqlite3_step(s) == SQLITE_ROW) {
            for (int c = 0; c < 5; ++c) {
                const auto *t = sqlite3_column_text(s, c);
                out += (t != nullptr ? reinterpret_cast<const char *>(t) : "NULL") + std::string(c < 4 ? "|" : "\n");
            }
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    long verdictSeq() {
        stockdaemon::Verdict v;
        return stockdaemon::readVerdict(dir + "/verdict", &v) ? v.seq : 0;
    }

    std::string levelOf(int n) {
        const std::optional<slhost::StoredRule> r = store.rule(n);
        if (!r) return "";
        for (const slhost::StoredParam &p : r->params) {
            if (p.id == 12) return p.value;
        }
        return "";
    }

    uint32_t *calls = nullptr;
    char *params = nullptr;
};

struct ChangeCase {
    const char *what;
    slhost::Message request;
    uint32_t modulesRequests;  // of the change itself
    uint32_t undoOperation;    // the last request of its undo
    uint32_t undoRequests;
    const char *undoParams = nullptr;  // of the undo's last request, where it matters
};

// Rule 2 holds a filter, so that the last case takes the filter's clearing:
// a removal and an addition under the same number.
const ChangeCase kChanges[] = {
    {"add", {"add", "Name=new.log"}, 1, OBJ_OP_DEL, 1},
    {"set", {"set", "2", "Level=err"}, 1, OBJ_OP_MODIFY, 1},
    // Rule 1 takes only MaximumSize and Location: so does its undo.
    {"set of rule 1", {"set", "1", "MaximumSize=100"}, 1, OBJ_OP_MODIFY, 1, "6=0;14=/var/log;"},
    {"del", {"del", "2"}, 1, OBJ_OP_ADD, 1},
    {"set clearing the filter", {"set", "2", "FilterText=", "Level=err"}, 2, OBJ_OP_ADD, 2},
};

// A commit that fails after the module took the change: a failure, the store
// as it was, the module's change taken back by its inverse request.
TEST_F(StoreFailure, FailedCommitIsAFailureAndTheChangeIsUndone) {
    ASSERT_EQ(handler.handle({"add", "Name=kept.log", "FilterText=needle"}).exitCode, 0);
    for (const ChangeCase &c : kChanges) {
        SCOPED_TRACE(c.what);
        const std::string before = dump();
        const uint32_t callsBefore = *calls;
        FailingVfs::armed = true;
        const slhost::Reply r = handler.handle(c.request);
        FailingVfs::armed = false;
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("database " + dir + "/datamodel.db: cannot store the change: "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("the module's change was undone with the inverse request"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(*calls - callsBefore, c.modulesRequests + c.undoRequests);
        EXPECT_EQ(*operation, c.undoOperation);
        if (c.undoParams != nullptr) {
            EXPECT_STREQ(params, c.undoParams);
        }
        EXPECT_EQ(dump(), before);
        EXPECT_TRUE(storeTakesAWrite());  // no transaction left open
    }
    // With the store mended the same change goes through.
    EXPECT_EQ(handler.handle({"set", "2", "Level=err"}).exitCode, 0);
    EXPECT_EQ(levelOf(2), "err");
}

// Another writer holds the database: the request fails before the module is
// asked, so neither the module nor the daemon sees it (the verdict's number
// stays), and the store is as it was.
TEST_F(StoreFailure, LockedDatabaseFailsBeforeTheModuleIsAsked) {
    ASSERT_EQ(handler.handle({"add", "Name=kept.log", "FilterText=needle"}).exitCode, 0);
    const long seq = verdictSeq();
    ASSERT_GT(seq, 0);
    sqlite3 *holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/datamodel.db").c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr), SQLITE_OK);
    const std::string before = dump();
    const uint32_t callsBefore = *calls;
    for (const ChangeCase &c : kChanges) {
        SCOPED_TRACE(c.what);
        const slhost::Reply r = handler.handle(c.request);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_EQ(r.err, "database " + dir + "/datamodel.db: database is locked; nothing was changed\n");
        EXPECT_EQ(*calls, callsBefore);
        EXPECT_EQ(verdictSeq(), seq);
    }
    sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(dump(), before);
}

// Every text of the store comes out of list --json as the JSON string of its
// bytes; status --json is JSON beside it.
TEST_F(StoreFailure, TextsComeOutAsJsonValues) {
    struct Case {
        std::string text;
        std::string json;  // as list --json writes it
    };
    const Case cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\"", R"("\"")"},
        {"\\\"", R"("\\\"")"},
        {"line\nbreak", R"("line\nbreak")"},
        {"cr\r tab\t", R"("cr\r tab\t")"},
        {"\x01\x08\x0c\x1f", R"("\u0001\b\f\u001f")"},
        {"del\x7f", R"("del\u007f")"},
        {"</script><!--", R"("</script><!--")"},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
        {"{\"a\":[1]}", R"("{\"a\":[1]}")"},
    };
    std::map<int, std::string> wanted;
    for (const Case &c : cases) {
        const slhost::Reply r = handler.handle({"add", "Name=j" + std::to_string(wanted.size()) + ".log",
                                                "FilterText=" + c.text});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        wanted[static_cast<int>(wanted.size()) + 2] = c.text;
    }
    const slhost::Reply list = handler.handle({"list", "--json"});
    ASSERT_EQ(list.exitCode, 0);
    const std::string listText = slhost::jsonText(list.json);
    for (const Case &c : cases) {
        EXPECT_NE(listText.find("\"FilterText\":" + c.json + ","), std::string::npos) << c.json << "\n" << listText;
    }
    // A NUL byte is refused in a value; as JSON it would be an escape too.
    EXPECT_EQ(slhost::jsonText(slhost::Json(std::string("nul\0byte", 8))), R"("nul\u0000byte")");
    const nlohmann::json rules = nlohmann::json::parse(listText);
    ASSERT_TRUE(rules.is_array());
    for (const auto &rule : rules) {
        const int n = rule.at("instance").get<int>();
        if (wanted.count(n) != 0) {
            EXPECT_EQ(rule.at("FilterText").get<std::string>(), wanted[n]) << n;
        }
    }
    EXPECT_EQ(rules.size(), wanted.size() + 1);
    const slhost::Reply st = handler.handle({"status", "--json"});
    ASSERT_EQ(st.exitCode, 0);
    const nlohmann::json s = nlohmann::json::parse(slhost::jsonText(st.json));
    EXPECT_EQ(s.at("database").at("rules").size(), wanted.size() + 1);
}

}  // namespace
