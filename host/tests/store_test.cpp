// The SQLite data model as the module reads it through getFromDb.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datamodel_store.h"
#include "framework.h"
#include "rule_params.h"
#include "scratch_dir.h"

namespace {

using slhost::DataModelStore;

// A list head made and released as the module does it.
class Head {
public:
    Head() : list_(std::make_unique<slhost::ObjectList>()) {}
    ObjRecord *get() { return list_->head(); }
    std::vector<slhost::ErrorEntry> contents() { return slhost::readErrorList(get()); }

private:
    // Owns the list that get() points into, so whatever a test wants to keep must be copied out
    // before this Head goes.
    std::unique_ptr<slhost::ObjectList> list_;
};

// Gives each test a store on a database file in scratch space. The tests change it inside a
// Transaction that counts only once commit() has run, then read it back through getFromDb,
// instances() or rule(), and some open a second store on the same file to see what really was
// kept.
class Store : public ::testing::Test {
protected:
    Store() : file(slhosttest::scratchDir() + "/dm/datamodel.db"), store(file) {}

    // A full set of values for putRule: the default of each rule parameter, with id 12 replaced by
    // level after the loop, so the default cannot overwrite it.
    std::map<uint16_t, std::string> values(const std::string &level) {
        std::map<uint16_t, std::string> v;
        for (const slhost::RuleParam &p : slhost::ruleParams()) v[p.id] = slhost::defaultValueOf(p.id);
        v[12] = level;
        return v;
    }
    // (paramId, value) pairs of flags 256 for a path.
    std::vector<std::pair<uint16_t, std::string>> valuesOf(const std::string &path, int32_t &rc) {
        // The list lives only as long as this function; the values leave it as std::string copies.
        Head head;
        rc = store.getFromDb(head.get(), path.c_str(), SL_DB_INSTANCE_VALUES);
        std::vector<std::pair<uint16_t, std::string>> out;
        ObjRecord *h = head.get();
        // The list is circular with the head as its end mark: the walk stops on coming back to the
        // head, and an empty list gives no round at all.
        for (HelpLink *o = h->link.next; o != &h->link; o = o->next) {
            // The link sits inside its record, so stepping back by the link's offset gives the
            // record's address. The parameters below are reached the same way.
            auto *obj = reinterpret_cast<ObjRecord *>(reinterpret_cast<char *>(o) - offsetof(ObjRecord, link));
            EXPECT_EQ(std::string(obj->name), path);
            for (HelpLink *p = obj->params.next; p != &obj->params; p = p->next) {
                auto *param = reinterpret_cast<ParamRecord *>(reinterpret_cast<char *>(p) -
                                                              offsetof(ParamRecord, link));
                out.emplace_back(param->paramId, param->value);
            }
        }
        return out;
    }

    // Must stay declared before store: members are initialised in declaration order, and store is
    // built from this path.
    std::string file;
    DataModelStore store;
};

// A change is answered after its commit: the commit is on storage when it
// returns (rollback journal, its deletion followed by the directory's sync),
// also for a file that another program left in write-ahead-log mode.
TEST_F(Store, CommitIsOnStorageWhenItReturns) {
    const auto expectDurable = [](DataModelStore &s) {
        const DataModelStore::Durability d = s.durability();
        EXPECT_EQ(d.journalMode, "delete");
        EXPECT_EQ(d.synchronous, 3);  // EXTRA
    };
    expectDurable(store);

    const std::string walFile = slhosttest::scratchDir() + "/wal/datamodel.db";
    { DataModelStore make(walFile); }
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(walFile.c_str(), &db), SQLITE_OK);
    // WAL mode is recorded in the database file itself, so it outlasts this connection and is what
    // the next store finds on opening.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    DataModelStore reopened(walFile);
    expectDurable(reopened);
    // The switch back from WAL keeps the content: rule 1 from the first opening is still there.
    EXPECT_EQ(reopened.instances(), std::vector<int>{1});
}

TEST_F(Store, NewDatabaseHoldsTheProtectedRuleWithAllTenParameters) {
    // Starts at 1 so that the 0 expected below can only come from getFromDb.
    int32_t rc = 1;
    const auto got = valuesOf(slhost::instancePath(1), rc);
    EXPECT_EQ(rc, 0);
    std::vector<std::pair<uint16_t, std::string>> want;
    for (const slhost::RuleParam &p : slhost::ruleParams()) want.emplace_back(p.id, slhost::protectedRuleValueOf(p.id));
    // Compares the order as well as the values: getFromDb must give the parameters in the order of
    // ruleParams().
    EXPECT_EQ(got, want);
    // The wanted list comes from protectedRuleValueOf itself, so these two literals pin its values
    // independently.
    EXPECT_EQ(slhost::protectedRuleValueOf(5), std::string("messages"));
    EXPECT_EQ(slhost::protectedRuleValueOf(14), std::string("/var/log"));
}

TEST_F(Store, ReopenedDatabaseKeepsItsRulesAndIsNotSeededAgain) {
    { slhost::Transaction tx(store);
    // Rule 1 is the one a new database starts with; seeding again on reopening would bring it back
    // beside rule 2.
    store.removeRule(1);
    store.putRule(2, values("err"));
    tx.commit(); }
    DataModelStore again(file);
    EXPECT_EQ(again.instances(), std::vector<int>{2});
}

TEST_F(Store, ListsInstancePathsInInstanceOrder) {
    { slhost::Transaction tx(store);
    // Put in as 7 before 3, so a listing in order of insertion would fail.
    store.putRule(7, values("err"));
    store.putRule(3, values("warn"));
    tx.commit(); }
    Head head;
    ASSERT_EQ(store.getFromDb(head.get(), "Device.DeviceInfo.VendorLogFile.", SL_DB_LIST_INSTANCES), 0);
    std::vector<std::string> names;
    for (const auto &e : head.contents()) names.push_back(e.object);
    EXPECT_EQ(names, (std::vector<std::string>{"Device.DeviceInfo.VendorLogFile.1.",
                                               "Device.DeviceInfo.VendorLogFile.3.",
                                               "Device.DeviceInfo.VendorLogFile.7."}));
    // The list form answers only for the served object.
    Head other;
    EXPECT_NE(store.getFromDb(other.get(), "Device.DeviceInfo.", SL_DB_LIST_INSTANCES), 0);
    EXPECT_TRUE(other.contents().empty());
}

TEST_F(Store, GivesOneInstancesValuesByIdAndRefusesUnknownPathsAndFlags) {
    { slhost::Transaction tx(store);
    store.putRule(2, values("crit"));
    tx.commit(); }
    int32_t rc = 1;
    const auto got = valuesOf(slhost::instancePath(2), rc);
    EXPECT_EQ(rc, 0);
    // Stops the test here if values are missing, since got[7] below needs at least eight.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[7], (std::pair<uint16_t, std::string>{12, "crit"}));
    // In turn: a number no rule has, an existing rule without the closing dot, the table without a
    // number, and an empty path.
    for (const char *path : {"Device.DeviceInfo.VendorLogFile.9.", "Device.DeviceInfo.VendorLogFile.2",
                             "Device.DeviceInfo.VendorLogFile.", ""}) {
        EXPECT_TRUE(valuesOf(path, rc).empty()) << path;
        EXPECT_NE(rc, 0) << path;
    }
    Head head;
    // The path was read with success above, so only the flags can be the reason for the refusal.
    EXPECT_NE(store.getFromDb(head.get(), slhost::instancePath(2).c_str(), 4), 0);
}

TEST_F(Store, LowestFreeInstanceFillsGaps) {
    EXPECT_EQ(store.lowestFreeInstance(), 2);
    { slhost::Transaction tx(store);
    store.putRule(2, values("err"));
    store.putRule(4, values("err"));
    tx.commit(); }
    // With 1, 2 and 4 taken the answer is 3, not 5, the number after the highest.
    EXPECT_EQ(store.lowestFreeInstance(), 3);
}

TEST_F(Store, RollbackUndoesEveryChangeOfTheTransaction) {
    { slhost::Transaction tx(store);
    store.putRule(2, values("err"));
    // Rule 1 is changed and then removed: the rollback has to bring back the rule and also its old
    // value of 14, which are checked separately below.
    store.updateRule(1, {{14, "/tmp"}});
    store.removeRule(1);
    }  // not committed: rolled back
    EXPECT_EQ(store.instances(), std::vector<int>{1});
    int32_t rc = 1;
    EXPECT_EQ(valuesOf(slhost::instancePath(1), rc).back(), (std::pair<uint16_t, std::string>{14, "/var/log"}));
}

// A deleted rule leaves nothing behind: a later rule of the same number
// must not inherit the values of the one it replaces, in this connection or
// in the next one (the cascade holds only while foreign keys are on).
TEST_F(Store, ARemovedRuleLeavesNoValuesBehind) {
    // Counts the rows in the param table itself over a separate read-only connection. That sees
    // only committed data, and also rows left without a rule, which the store's own reading might
    // not show.
    const auto paramRows = [&](int instance) {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM param WHERE instance = ?1;", -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_int(s, 1, instance);
        EXPECT_EQ(sqlite3_step(s), SQLITE_ROW);
        const int n = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    };
    for (int round = 0; round < 2; ++round) {
        // Round 1 on a reopened database: the rule to remove was written by another connection.
        DataModelStore reopened(file);
        // SQLite keeps the foreign key setting per connection, so the cascade is tried on the
        // fixture's store and on one that opened an existing file.
        DataModelStore &st = round == 0 ? store : reopened;
        { slhost::Transaction tx(st);
        st.putRule(2, values("err"));
        tx.commit(); }
        ASSERT_EQ(paramRows(2), 10) << round;
        { slhost::Transaction tx(st);
        st.removeRule(2);
        tx.commit(); }
        EXPECT_EQ(paramRows(2), 0) << round;
        { slhost::Transaction tx(st);
        // Only one value this time: if any of the ten earlier rows had survived, the rule would
        // show more than one parameter.
        st.putRule(2, {{12, "crit"}});
        tx.commit(); }
        const auto rule = st.rule(2);
        ASSERT_TRUE(rule.has_value());
        ASSERT_EQ(rule->params.size(), 1u) << round;
        EXPECT_EQ(rule->params[0].value, "crit");
        { slhost::Transaction tx(st);
        // Leaves number 2 free, so the next round starts from the same state.
        st.removeRule(2);
        tx.commit(); }
    }
}

// Each text has a quote that would end a literal if it were pasted into a statement, followed by a
// drop, a condition that is always true, a delete or a subquery.
const char *const kHostile[] = {
    "'; DROP TABLE param; --",
    "Device.DeviceInfo.VendorLogFile.1.' OR '1'='1",
    "\"); DELETE FROM instance; --",
    "x'||(SELECT value FROM param LIMIT 1)||'",
};

TEST_F(Store, HostileTextIsStoredAndLookedUpAsAValue) {
    for (const char *text : kHostile) {
        // Starts at 0, so the failure code expected below must have been set by the call.
        int32_t rc = 0;
        EXPECT_TRUE(valuesOf(text, rc).empty()) << text;
        EXPECT_NE(rc, 0) << text;
        EXPECT_FALSE(store.instanceOfPath(text).has_value()) << text;
    }
    { slhost::Transaction tx(store);
    store.putRule(2, values("err"));
    // Changes two values of a full rule; the other eight must stay, which the count of 10 at the
    // end confirms.
    store.updateRule(2, {{13, kHostile[0]}, {5, kHostile[2]}});
    tx.commit(); }
    // Both rules are still listed, so the texts did not run as statements against the instance
    // table.
    EXPECT_EQ(store.instances(), (std::vector<int>{1, 2}));
    const auto rule = store.rule(2);
    ASSERT_TRUE(rule.has_value());
    std::map<uint16_t, std::string> got;
    for (const auto &p : rule->params) got[p.id] = p.value;
    EXPECT_EQ(got[13], kHostile[0]);
    EXPECT_EQ(got[5], kHostile[2]);
    EXPECT_EQ(got.size(), 10u);
}

}  // namespace
