// Rule changes through the entry point: protected instance, deletions, record
// reuse across objects, failures and their error lists, and the reload.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "file_size_limit.h"
#include "module_fixture.h"
#include "sl_rule_params.h"

namespace sltest {
namespace {

using Param = NamedParam;
using ErrorObject = NamedObject;
using Call = std::tuple<int, std::string, int>;

// One KillAll call for "syslog-ng" with the number 1. Tests compare the whole call list with this,
// so a second reload fails them just as a missing one does: three changed objects in one request
// must still give exactly this one entry.
const std::vector<Call> kOneReload = {{KeltoCall::KillAll, "syslog-ng", 1}};
const char kProtectedMessage[] = "Only file size modify is allowed by the system for this rule";
const char kPortMessage[] = "Port specified is incorrect !!";

// Turns an instance number into the object name used both in the request and in the stored values.
// For rule 4 the expected log lines spell it Device.DeviceInfo.VendorLogFile.4. with the final
// dot.
std::string path(int n) { return FakeFramework::instancePath(n); }

// Stored rules and the blocks they stand for in the file.
const std::vector<StoredParam> kStoredRule1 = {{5, "messages"}, {6, "512"}, {8, "user"},
                                               {9, "file"},     {12, "warn"}, {14, "/var/log"}};
// Must stay in step with kStoredRule1: location and name join to /var/log/messages, the name also
// goes into d_1_messages, and 512 kilobytes become 512 * 1024 = 524288. Being a raw string, it
// starts with two line breaks and keeps the template's \n as a backslash and an n.
const char kRule1Block[] = R"(

#>>1>>
destination d_1_messages { file("/var/log/messages" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(524288)); };
log {source(src); filter(f_warn); destination(d_1_messages); };
#<<1<<
)";

// A remote rule has no file name, so its destination is plain d_4. The kernel source brings in
// f_kern ahead of the level filter, which is why kRule4Block has two filters for one stored level.
const std::vector<StoredParam> kStoredRule4 = {
    {8, "kernel"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "err"}};
const char kRule4Block[] = R"(

#>>4>>
destination d_4 { udp("192.0.2.10" port(514)); };
log {source(kernsrc); filter(f_kern); filter(f_err); destination(d_4); };
#<<4<<
)";

// A console rule declares no destination of its own; it refers to one named console, so the block
// is a single log statement between its markers.
const char kConsole6Block[] = R"(

#>>6>>
log {source(src); filter(f_debug); destination(console); };
#<<6<<
)";

// Shared by the tests of request handling: a test stores rule values, writes the configuration
// file, adds objects to the list and calls run(), then reads the outcome from the file, the list,
// the recorded reloads, the recorded store reads and the log. The order matters, because run()
// works on whatever the list and file hold at that moment.
class ModifyFixture : public ModuleTest {
protected:
    static constexpr uint16_t kServiceId = 0x51A7;

    // The request is tied to the member list here. A test that needs a second list has to point
    // request.objList at it and must then read that list itself, since errorList() keeps looking
    // at the member.
    ModifyFixture() {
        request.serviceId = kServiceId;
        request.opFlags = SL_OP_MODIFY;
        request.objList = list.head();
    }

    // Names each parameter by the tests' usual name for its id. With no parameters the object
    // carries only its path and operation, which is enough for a deletion.
    ObjRecord *add(int instance, uint32_t operation, const std::vector<StoredParam> &params = {}) {
        std::vector<std::string> names;
        for (const StoredParam &p : params) names.push_back(paramNameOf(p.id));
        return list.add(path(instance), operation, params, names);
    }

    // The handler reports through the request, so the status is read back from there. The request
    // is not cleared between two runs of one test.
    int32_t run() {
        sl_syslogng_handler(framework.table(), &request);
        return request.status;
    }

    // Reads the same list that was sent, because failures are reported in place: the tests expect
    // an object's sent parameters to be gone afterwards, with either one error parameter or
    // nothing left in it.
    std::vector<ErrorObject> errorList() const { return namedContents(list.head()); }

    // Flattens the recorded calls into tuples, so that kind, text, number and order are all
    // compared with one ==. The record keeps growing within a test; one that runs the handler
    // twice resets it in between.
    std::vector<Call> keltoCalls() {
        std::vector<Call> out;
        for (const KeltoCall &c : kelto().calls) out.emplace_back(c.kind, c.text, c.number);
        return out;
    }

    std::vector<std::string> logTexts() const {
        std::vector<std::string> out;
        for (const SyslogRecord &r : log.syslog()) out.push_back(r.text);
        return out;
    }

    // Keeps path and flags of each read in order. Comparing the full list shows which rules were
    // read, and also that none was read twice.
    std::vector<std::pair<std::string, uint32_t>> dbCalls() const {
        std::vector<std::pair<std::string, uint32_t>> out;
        for (const DbCall &c : framework.dbCalls) out.emplace_back(c.path, c.flags);
        return out;
    }

    // The base section that stands ahead of the rule blocks. It doubles as the expected start of a
    // file that the handler has to create from nothing.
    std::string base = fixture("base.conf");
    ObjList list;
    // Value-initialised, so fields that the constructor does not set start out as zero.
    SlRequest request{};
};

class Modify : public ModifyFixture {};

// Even with nothing to change the daemon is told to reload once, while the file and the stored
// values stay untouched.
TEST_F(Modify, EmptyListSucceedsWithOneReload) {
    setConf(base);
    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_EQ(conf(), base);
    EXPECT_TRUE(framework.dbCalls.empty());
    EXPECT_TRUE(listContents(list.head()).empty());
}

// Size and location are the two values this rule takes. Name, source and level come from the
// stored rule, so the new block keeps messages and f_warn while the size becomes 10 * 1024 =
// 10240. The old block is cut and the new one appended, which puts rule 1 behind rule 4.
TEST_F(Modify, ProtectedInstanceTakesSizeAndLocationAndMovesToTheEnd) {
    framework.setValues(path(1), {kStoredRule1});
    setConf(base + kRule1Block + kRule4Block);
    add(1, OBJ_OP_MODIFY, {{6, "10"}, {14, "/var/log/device"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), base + kRule4Block + R"(

#>>1>>
destination d_1_messages { file("/var/log/device/messages" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(10240)); };
log {source(src); filter(f_warn); destination(d_1_messages); };
#<<1<<
)");
    EXPECT_EQ(dbCalls(), (std::vector<std::pair<std::string, uint32_t>>{{path(1), 256}}));
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_TRUE(log.syslog().empty());
    // Matching text does not show that the daemon can load the result, so the file is also put to
    // this separate check.
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

struct ProtectedCase {
    const char *label;
    std::vector<StoredParam> params;
    const char *named;  // the parameter the error list names
};
// GoogleTest finds this overload through the argument's namespace and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const ProtectedCase &c, std::ostream *os) { *os << c.label; }

// The error names the first parameter that is refused, not the first one sent: in the first case
// size passes, FileName is refused and Level is no longer reported. The second case shows that id
// 3, which other rules pass over, is refused on this one.
const ProtectedCase kProtectedCases[] = {
    {"FileNameAfterSize", {{6, "10"}, {5, "other.log"}, {12, "err"}}, "FileName"},
    {"IdOutsideTheTable", {{14, "/tmp"}, {3, "1"}}, "Enable"},
    {"LevelAlone", {{12, "err"}}, "Level"},
};

class ModifyProtected : public ModifyFixture,
                        public ::testing::WithParamInterface<ProtectedCase> {};

// One refused parameter sinks the whole object: the size or location sent beside it is not written
// either. The refusal comes before the stored rule is read, hence no recorded store read although
// values are set up for it.
TEST_P(ModifyProtected, OtherParametersRefuseTheWholeChange) {
    const ProtectedCase &c = GetParam();
    framework.setValues(path(1), {kStoredRule1});
    const std::string before = base + kRule1Block;
    setConf(before);
    add(1, OBJ_OP_MODIFY, c.params);

    EXPECT_EQ(run(), SL_ERR_INVALID_VALUE);
    EXPECT_EQ(errorList(),
              (std::vector<ErrorObject>{{path(1), {Param{c.named, kProtectedMessage, 0xFF20}}}}));
    EXPECT_EQ(conf(), before);
    EXPECT_TRUE(keltoCalls().empty());
    EXPECT_TRUE(framework.dbCalls.empty());
    // The log text is compared in full, including the function name, the number in its prefix and
    // the closing line break, so a change of any of these has to be made here too.
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "libsyslogng{sl_syslogng_modify, 126}:Only file size modify is "
                              "allowed by the system for this rule\n"}));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// The label becomes the last part of the test's name, so labels must be unique in the table and
// made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Modify, ModifyProtected, ::testing::ValuesIn(kProtectedCases),
                         [](const ::testing::TestParamInfo<ProtectedCase> &tp) {
                             return std::string(tp.param.label);
                         });

// The refusal of rule 1 ends the whole request: rule 4, which could be deleted, keeps its block
// and its stored values are never read. Rule 4 is sent with a parameter to show that a failure
// empties the objects not reached as well.
TEST_F(Modify, ProtectedInstanceIsNeverDeleted) {
    framework.setValues(path(1), {kStoredRule1});
    framework.setValues(path(4), {kStoredRule4});
    const std::string before = base + kRule1Block + kRule4Block;
    setConf(before);
    add(1, OBJ_OP_DEL);
    add(4, OBJ_OP_DEL, {{11, "9"}});

    EXPECT_EQ(run(), SL_ERR_PROTECTED_INSTANCE);
    EXPECT_EQ(errorList(), (std::vector<ErrorObject>{{path(1), {}}, {path(4), {}}}));
    // With no parameter to blame, the error is carried as a code on the list head, and the objects
    // stay in the list without parameters.
    EXPECT_EQ(list.head()->errorCode, 0xFF04);
    EXPECT_EQ(conf(), before);
    EXPECT_TRUE(keltoCalls().empty());
    EXPECT_TRUE(framework.dbCalls.empty());
    EXPECT_EQ(logTexts(), (std::vector<std::string>{
                              "libsyslogng{sl_syslogng_modify, 143}:This instance cannot be "
                              "modified or deleted !!\n"}));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

struct DbFailureCase {
    const char *label;
    uint32_t operation;
    // Just the second of the two expected log lines. The first comes from the read itself and is
    // the same for both operations.
    const char *logged;
};
void PrintTo(const DbFailureCase &c, std::ostream *os) { *os << c.label; }

const DbFailureCase kDbFailures[] = {
    {"Change", OBJ_OP_MODIFY,
     "libsyslogng{sl_syslogng_modify, 136}:GET Objlist from DB failed for Obj: "
     "Device.DeviceInfo.VendorLogFile.4.\n"},
    {"Deletion", OBJ_OP_DEL,
     "libsyslogng{sl_syslogng_modify, 149}:GET Objlist from DB failed for Obj: "
     "Device.DeviceInfo.VendorLogFile.4.\n"},
};

class ModifyDbFailure : public ModifyFixture,
                        public ::testing::WithParamInterface<DbFailureCase> {};

// A deletion reads the stored rule just as a change does, so both fail here. The valid rule 6
// behind it is not added, and the single recorded read shows that the failed one is not tried
// again.
TEST_P(ModifyDbFailure, StoredRuleNotReadableFailsWithTheCodeAlone) {
    const DbFailureCase &c = GetParam();
    framework.failPath(path(4));
    const std::string before = base + kRule4Block;
    setConf(before);
    add(4, c.operation, {{12, "crit"}});
    add(6, OBJ_OP_ADD, {{9, "console"}});

    EXPECT_EQ(run(), SL_ERR_DB_READ);
    EXPECT_EQ(errorList(), (std::vector<ErrorObject>{{path(4), {}}, {path(6), {}}}));
    EXPECT_EQ(list.head()->errorCode, 0xFF05);
    EXPECT_EQ(dbCalls(), (std::vector<std::pair<std::string, uint32_t>>{{path(4), 256}}));
    EXPECT_EQ(conf(), before);
    EXPECT_TRUE(keltoCalls().empty());
    // Order counts: the reading function logs first, then the caller adds its own line, which
    // differs between change and deletion.
    EXPECT_EQ(logTexts(),
              (std::vector<std::string>{"libsyslogng{sl_syslogng_getConfigFromDb, 170}:"
                                        "TULMA_GETVALUE_FROM_DB failed for Obj: "
                                        "Device.DeviceInfo.VendorLogFile.4.\n",
                                        c.logged}));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Modify, ModifyDbFailure, ::testing::ValuesIn(kDbFailures),
                         [](const ::testing::TestParamInfo<DbFailureCase> &tp) {
                             return std::string(tp.param.label);
                         });

TEST_F(Modify, EmptyFilterTextKeepsTheStoredOne) {
    framework.setValues(path(4), {{{5, "kern.log"},
                                   {14, "/var/log"},
                                   {8, "kernel"},
                                   {9, "file"},
                                   {12, "err"},
                                   {13, "eth0: link down"}}});
    setConf(base + R"(

#>>4>>
destination d_4_kern.log { file("/var/log/kern.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
filter f_4 { match('eth0\:\ link\ down'); };
log {source(kernsrc); filter(f_kern); filter(f_err); filter(f_4); destination(d_4_kern.log); };
#<<4<<
)");
    // The level travels along to prove that the change took effect: f_err has to become f_crit
    // while filter f_4 stays as it was.
    add(4, OBJ_OP_MODIFY, {{13, ""}, {12, "crit"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), base + R"(

#>>4>>
destination d_4_kern.log { file("/var/log/kern.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
filter f_4 { match('eth0\:\ link\ down'); };
log {source(kernsrc); filter(f_kern); filter(f_crit); filter(f_4); destination(d_4_kern.log); };
#<<4<<
)");
    EXPECT_EQ(dbCalls(), (std::vector<std::pair<std::string, uint32_t>>{{path(4), 256}}));
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// A stored address with a padded part is the daemon's as it always was: a
// change that does not send the address keeps it; one that sends it again is
// refused, since a user who pads means decimal.
TEST_F(Modify, StoredPaddedAddressIsRefusedOnlyWhenSent) {
    const std::string stored4 = "\n\n#>>4>>\ndestination d_4 { udp(\"127.0.0.010\" port(514)); };\n"
                                "log {source(kernsrc); filter(f_kern); filter(f_err); destination(d_4); };\n"
                                "#<<4<<\n";
    const std::vector<StoredParam> padded = {{8, "kernel"}, {9, "remote"}, {10, "127.0.0.010"}, {11, "514"}, {12, "err"}};
    struct Case {
        const char *label;
        std::vector<StoredParam> sent;
        int32_t status;
    };
    const Case cases[] = {
        {"level alone", {{12, "crit"}}, SL_OK},
        {"the address again", {{10, "127.0.0.010"}}, SL_ERR_INVALID_IP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each pass needs a list of its own, because a run leaves its results in the list it was
        // given. The request has to be pointed at it every time, as the list of the previous pass
        // is already destroyed.
        ObjList changes;
        request.objList = changes.head();
        framework.setValues(path(4), {padded});
        setConf(base + stored4);
        std::vector<std::string> names;
        for (const StoredParam &p : c.sent) names.push_back(paramNameOf(p.id));
        changes.add(path(4), OBJ_OP_MODIFY, c.sent, names);
        EXPECT_EQ(run(), c.status);
        if (c.status == SL_OK) {
            std::string changed = stored4;
            // The first match is the level filter, since f_kern before it does not contain f_err.
            // Five characters give way to six; the rest of the block, padded address included,
            // must stay byte for byte.
            changed.replace(changed.find("f_err"), 5, "f_crit");
            EXPECT_EQ(conf(), base + changed);
        } else {
            EXPECT_EQ(conf(), base + stored4);
            // Reads the list of this pass; errorList() would look at the member list, which is
            // empty here.
            EXPECT_EQ(namedContents(changes.head()),
                      (std::vector<ErrorObject>{{path(4), {Param{paramNameOf(10), "IP Address is incorrect !!", 0xFF0C}}}}));
        }
    }
}

// Rule 2 is complete and valid, yet it must not reach the file once port 0 of rule 3 is refused.
// Changes take effect for the whole request or not at all.
TEST_F(Modify, SecondObjectFailingWritesNothingAndDoesNotReload) {
    framework.setValues(path(3), {kStoredRule4});
    setConf(base);
    add(2, OBJ_OP_ADD, {{8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}});
    add(3, OBJ_OP_MODIFY, {{12, "alert"}, {11, "0"}});

    EXPECT_EQ(run(), SL_ERR_INVALID_VALUE);
    EXPECT_EQ(conf(), base);
    const std::vector<Param> portError = {Param{"RemotePort", kPortMessage, 0xFF20}};
    // The one port error shows up under both objects, also under rule 2, which sent no port. A
    // caller cannot tell from the list alone which object failed.
    EXPECT_EQ(errorList(), (std::vector<ErrorObject>{{path(2), portError}, {path(3), portError}}));
    EXPECT_TRUE(keltoCalls().empty());
    EXPECT_TRUE(log.syslog().empty());
}

// The markers of rule 6 are already in the file, so the sent values (kernel, telnet, emerg) do not
// replace the console block. The request still succeeds and reloads, and the object comes back as
// a change instead of an addition.
TEST_F(Modify, AddedBlockAlreadyPresentWritesNothingYetBecomesAChange) {
    const std::string before = base + kConsole6Block;
    setConf(before);
    add(6, OBJ_OP_ADD, {{8, "kernel"}, {9, "telnet"}, {12, "emerg"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), before);
    const std::vector<SeenObject> objects = listContents(list.head());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].name, path(6));
    EXPECT_EQ(objects[0].operation, static_cast<uint32_t>(OBJ_OP_MODIFY));
    // On success the sent parameters stay in the object, whereas a failure removes them.
    EXPECT_EQ(objects[0].params.size(), 3u);
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// Operation 3 writes no block, but its values are checked all the same: the level has to be warn,
// and warning is refused.
TEST_F(Modify, OtherOperationWithABadLevelFails) {
    setConf(base);
    add(5, 3, {{9, "console"}, {12, "warning"}});

    EXPECT_EQ(run(), SL_ERR_UNSUPPORTED_VALUE);
    EXPECT_EQ(errorList(),
              (std::vector<ErrorObject>{
                  {path(5), {Param{"Level", "Specified log level is not supported !!", 0xFF15}}}}));
    EXPECT_EQ(conf(), base);
    EXPECT_TRUE(keltoCalls().empty());
}

// With valid values operation 3 goes through without reading the store or touching the file, and
// the object keeps its operation, unlike an added one, which turns into a change. The reload still
// takes place.
TEST_F(Modify, OtherOperationWithGoodValuesWritesNothingAndReloads) {
    const std::string before = base + kConsole6Block;
    setConf(before);
    add(5, 3, {{9, "console"}, {12, "warn"}, {8, "both"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), before);
    const std::vector<SeenObject> objects = listContents(list.head());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].operation, 3u);
    EXPECT_TRUE(framework.dbCalls.empty());
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// Only name and location are sent, so the block shows what a zeroed record means: kernel source,
// file destination, level debug, no size limit and no filter text.
TEST_F(Modify, FirstAddedObjectStartsFromTheZeroedRecord) {
    setConf(base);
    add(7, OBJ_OP_ADD, {{5, "boot.log"}, {14, "/var/log"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), base + R"(

#>>7>>
destination d_7_boot.log { file("/var/log/boot.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_7_boot.log); };
#<<7<<
)");
    const std::vector<SeenObject> objects = listContents(list.head());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].operation, static_cast<uint32_t>(OBJ_OP_MODIFY));
    EXPECT_TRUE(framework.dbCalls.empty());  // an added rule is built from its values alone
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// Rule 2 sets nearly every field so that leftovers would show: 64 * 1024 = 65536 as size limit, a
// filter f_2, and a log line for each of the two sources. Rule 3 then has to show none of these.
TEST_F(Modify, EachObjectStartsFromAnEmptyRecord) {
    // Rule 4 is stored without level and filter: it takes neither from the
    // objects before it, and rule 3 takes nothing from rule 2.
    framework.setValues(path(4), {{{8, "user"}, {9, "console"}}});
    setConf(base + R"(

#>>4>>
log {source(src); filter(f_debug); destination(console); };
#<<4<<
)");
    add(2, OBJ_OP_ADD,
        {{5, "a.log"}, {14, "/var/log"}, {6, "64"}, {8, "both"}, {12, "err"}, {13, "disk full"}});
    add(3, OBJ_OP_ADD, {{5, "b.log"}, {14, "/var/log"}});
    // Id 7 is never written to the file, so rule 4 gets the same block again. It is cut and
    // appended anyway, which moves it behind rules 2 and 3.
    add(4, OBJ_OP_MODIFY, {{7, "1"}});

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), base + R"(

#>>2>>
destination d_2_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(65536)); };
filter f_2 { match('disk\ full'); };
log {source(src); filter(f_err); filter(f_2); destination(d_2_a.log); };
log {source(kernsrc); filter(f_kern); filter(f_err); filter(f_2); destination(d_2_a.log); };
#<<2<<


#>>3>>
destination d_3_b.log { file("/var/log/b.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_3_b.log); };
#<<3<<


#>>4>>
log {source(src); filter(f_debug); destination(console); };
#<<4<<
)");
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// The block from web_2_5.block stands next to rule 2's own and has to survive the cut, as does
// rule 4. The stored rule is read once even though nothing of it is written.
TEST_F(Modify, DeletionRemovesOnlyTheRuleBlockOfTheStoredRule) {
    framework.setValues(path(2), {{{8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}}});
    setConf(base + fixture("rule2_console.block") + fixture("web_2_5.block") + kRule4Block);
    add(2, OBJ_OP_DEL, {{12, "bogus"}, {9, "nowhere"}});  // a deletion's values are not looked at

    EXPECT_EQ(run(), SL_OK);
    EXPECT_EQ(conf(), base + fixture("web_2_5.block") + kRule4Block);
    EXPECT_EQ(dbCalls(), (std::vector<std::pair<std::string, uint32_t>>{{path(2), 256}}));
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_TRUE(log.syslog().empty());
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// A block that cannot be written or removed: the generic error of its code.
class ModifyWriteFailure : public ModifyFixture {
protected:
    // To be called after run(). It expects the given objects in list order without any parameter,
    // since a file error belongs to no single value; the code stands on the list head, and no
    // reload may have happened.
    void expectGenericFileError(const std::vector<std::string> &names) {
        std::vector<ErrorObject> expected;
        for (const std::string &n : names) expected.push_back({n, {}});
        EXPECT_EQ(request.status, SL_ERR_FILE_OPEN);
        EXPECT_EQ(errorList(), expected);
        EXPECT_EQ(list.head()->errorCode, 0xFF34);
        EXPECT_TRUE(keltoCalls().empty());
    }
};

TEST_F(ModifyWriteFailure, FullPartitionDuringAnAddLeavesTheFile) {
    const std::string before = base + kRule4Block;
    setConf(before);
    add(5, OBJ_OP_ADD, {{5, "app.log"}, {14, "/var/log"}, {8, "user"}});
    {
        // The old content fits and 16 bytes are left over, too few for the new block, so writing
        // breaks off within the block. The inner scope destroys the limit before the checks below
        // do their own file work.
        FileSizeLimit limit(before.size() + 16);
        run();
    }
    expectGenericFileError({path(5)});
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// Here the directory itself is missing, which is an error. A missing file in an existing directory
// is not one: the handler then starts from the base section.
TEST_F(ModifyWriteFailure, MissingDirectoryDuringAnAddCreatesNothing) {
    removeTree(scratch.etcDir());
    add(5, OBJ_OP_ADD, {{9, "console"}});
    run();
    expectGenericFileError({path(5)});
    EXPECT_FALSE(fileExists(scratch.confPath()));
}

class ModifyRemovalFailure : public ModifyWriteFailure,
                             public ::testing::WithParamInterface<uint32_t> {};

// Change and deletion both have to cut the old block through the temporary copy. A directory
// standing at the copy's path cannot be opened for writing, so both fail before the real file is
// touched.
TEST_P(ModifyRemovalFailure, TemporaryCopyNotCreatableLeavesTheFile) {
    framework.setValues(path(4), {kStoredRule4});
    const std::string before = base + kRule4Block;
    setConf(before);
    makeDirs(scratch.tmpConfPath());  // the temporary copy cannot be created
    add(4, GetParam(), {{11, "1514"}});
    run();

    expectGenericFileError({path(4)});
    EXPECT_EQ(conf(), before);
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Modify, ModifyRemovalFailure,
                         ::testing::Values(static_cast<uint32_t>(OBJ_OP_MODIFY),
                                           static_cast<uint32_t>(OBJ_OP_DEL)),
                         [](const ::testing::TestParamInfo<uint32_t> &tp) {
                             return std::string(tp.param == OBJ_OP_DEL ? "Deletion" : "Change");
                         });

// The deletion of rule 2 could be carried out, and only the block of rule 3 runs out of room. Rule
// 2 must still be in the file afterwards, so the file may not be replaced after each object, only
// once all of them are done.
TEST_F(ModifyWriteFailure, AFullDiskKeepsEveryObjectsBlock) {
    framework.setValues(path(2), {{{8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}}});
    const std::string before = base + fixture("rule2_console.block");
    setConf(before);
    add(2, OBJ_OP_DEL);
    add(3, OBJ_OP_ADD, {{8, "user"}, {9, "telnet"}, {12, "emerg"}});
    {
        // Room for the copy without rule 2, not for the block of rule 3.
        FileSizeLimit limit(base.size() + 2 + 16);
        run();
    }
    expectGenericFileError({path(2), path(3)});
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// The rule about to be written is checked whole, stored values included,
// before anything is written: a change never drops a rule and reports success.
struct WholeRuleCase {
    const char *label;
    std::vector<StoredParam> stored;  // instance 5 as stored (for a change)
    uint32_t operation;
    std::vector<StoredParam> sent;
    std::vector<std::string> sentNames;  // empty: the tests' usual names
    // Its low 16 bits are also the id expected in the error parameter, so the table needs no
    // separate column for that.
    int32_t status;
    // For a value the request did not carry, the error uses a name of its own: a stored bad file
    // name is reported as Name, while the tests' usual name for id 5 is FileName.
    std::string paramName;
    const char *message;
};
void PrintTo(const WholeRuleCase &c, std::ostream *os) { *os << c.label; }

const char kNameRequired[] = "File name required !!";
const char kLocationRequired[] = "Log File Location is required !!";
const char kIpIncorrect[] = "IP Address is incorrect !!";
const char kNameUnsafe[] = "File name has characters that are not allowed !!";
const char kLocationUnsafe[] = "Log File Location has characters that are not allowed !!";
// Lacks name, location and address. That is fine for the console, but a change of destination
// alone turns it into a rule that cannot be written.
const std::vector<StoredParam> kStoredConsole5 = {{8, "user"}, {9, "console"}, {12, "info"}};

// The changes to stored file and remote rules send a good level, yet the stored values decide. A
// stored size of 4194305 kilobytes is 4294968320 bytes, which is 1024 above 2^32 and would shrink
// to 1024 in 32 bits. The two last file cases show that location and name are judged together
// (/dev with console) and that an empty name sent under LogName is reported under LogName.
const WholeRuleCase kWholeRuleCases[] = {
    {"ConsoleChangedToFileWithoutName", kStoredConsole5, OBJ_OP_MODIFY, {{9, "file"}}, {},
     SL_ERR_MISSING_VALUE, "Name", kNameRequired},
    {"ConsoleChangedToFileWithoutLocation", kStoredConsole5, OBJ_OP_MODIFY,
     {{9, "file"}, {5, "app.log"}}, {}, SL_ERR_MISSING_VALUE, "Location", kLocationRequired},
    {"ConsoleChangedToRemoteWithoutAddress", kStoredConsole5, OBJ_OP_MODIFY, {{9, "remote"}}, {},
     SL_ERR_INVALID_IP, "RemoteHost", kIpIncorrect},
    {"AddedFileRuleWithoutName", {}, OBJ_OP_ADD, {{9, "file"}, {14, "/var/log"}}, {},
     SL_ERR_MISSING_VALUE, "Name", kNameRequired},
    {"AddedRemoteRuleWithoutAddress", {}, OBJ_OP_ADD, {{9, "remote"}, {11, "514"}}, {},
     SL_ERR_INVALID_IP, "RemoteHost", kIpIncorrect},
    {"StoredLocationUnsafe", {{9, "file"}, {5, "app.log"}, {14, "/tmp/`x"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "Location", kLocationUnsafe},
    {"StoredNameUnsafe", {{9, "file"}, {5, "a..b"}, {14, "/var/log"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "Name", kNameUnsafe},
    {"StoredAddressWithTail", {{9, "remote"}, {10, "192.0.2.1 x"}, {11, "514"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_IP, "RemoteHost", kIpIncorrect},
    // Stored values that the daemon or the file system would misread.
    {"StoredPortWrapped", {{9, "remote"}, {10, "192.0.2.1"}, {11, "99999"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "RemotePort", "Port specified is incorrect !!"},
    {"StoredAddressAllOnes", {{9, "remote"}, {10, "255.255.255.255"}, {11, "514"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_IP, "RemoteHost", kIpIncorrect},
    {"StoredSizeNegative", {{9, "file"}, {5, "app.log"}, {14, "/var/log"}, {6, "-1"}},
     OBJ_OP_MODIFY, {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "MaximumSize",
     "File size incorrect !!"},
    {"StoredSizeBeyond32Bits", {{9, "file"}, {5, "app.log"}, {14, "/var/log"}, {6, "4194305"}},
     OBJ_OP_MODIFY, {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "MaximumSize",
     "File size incorrect !!"},
    {"StoredLocationRelative", {{9, "file"}, {5, "app.log"}, {14, "var/log"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "Location", sl::kLocationRelativeMessage},
    {"StoredLocationModuleDirectory", {{9, "file"}, {5, "app.log"}, {14, "/opt/brevok/etc"}},
     OBJ_OP_MODIFY, {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "Location",
     sl::kLocationReservedMessage},
    {"StoredFileIsTheConsole", {{9, "file"}, {5, "console"}, {14, "/dev"}}, OBJ_OP_MODIFY,
     {{12, "err"}}, {}, SL_ERR_INVALID_VALUE, "Name", sl::kFileIsConsoleMessage},
    // A parameter the request carried is named as the request named it.
    {"StoredNameUnsafeSentUnderItsOwnName", {{9, "file"}, {5, "a."}, {14, "/var/log"}},
     OBJ_OP_MODIFY, {{12, "err"}, {5, ""}}, {"Level", "LogName"}, SL_ERR_MISSING_VALUE, "LogName",
     kNameRequired},
};

class ModifyWholeRule : public ModifyFixture,
                        public ::testing::WithParamInterface<WholeRuleCase> {};

// Blocks of two other rules are in the file so that any rewriting, even a mere change of order,
// would show. For the added rules the stored values are empty.
TEST_P(ModifyWholeRule, RuleThatCannotBeWrittenIsRejectedAndNothingChanges) {
    const WholeRuleCase &c = GetParam();
    framework.setValues(path(5), {c.stored});
    const std::string before = base + kRule4Block + kConsole6Block;
    setConf(before);
    std::vector<std::string> names = c.sentNames;
    // A row without names gets the usual ones; a row with names must give one for each sent
    // parameter.
    if (names.empty()) {
        for (const StoredParam &p : c.sent) names.push_back(paramNameOf(p.id));
    }
    list.add(path(5), c.operation, c.sent, names);

    EXPECT_EQ(run(), c.status);
    EXPECT_EQ(errorList(),
              (std::vector<ErrorObject>{
                  {path(5), {Param{c.paramName, c.message, static_cast<uint16_t>(c.status)}}}}));
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_TRUE(keltoCalls().empty());
    EXPECT_TRUE(log.syslog().empty());  // rejected before the writer saw it
}

INSTANTIATE_TEST_SUITE_P(Modify, ModifyWholeRule, ::testing::ValuesIn(kWholeRuleCases),
                         [](const ::testing::TestParamInfo<WholeRuleCase> &tp) {
                             return std::string(tp.param.label);
                         });

// Without a configuration file there is no block to cut: a deletion succeeds
// and leaves no file, a change writes the base section and then its block.
TEST_F(Modify, AbsentFileHasNothingToCut) {
    framework.setValues(path(4), {kStoredRule4});
    add(4, OBJ_OP_DEL);
    EXPECT_EQ(run(), SL_OK);
    EXPECT_FALSE(fileExists(scratch.confPath()));
    EXPECT_EQ(keltoCalls(), kOneReload);

    // A second list for the second request in this test, as the first still holds the deletion.
    // The recorded calls are reset as well, or the reload of the first run would be counted again.
    ObjList change;
    request.objList = change.head();
    change.add(path(4), OBJ_OP_MODIFY, {{11, "1514"}}, {"RemotePort"});
    kelto().reset();
    EXPECT_EQ(run(), SL_OK);
    // Only the port was sent. Address, source and level come from the stored rule, and the base
    // section is written ahead of the block.
    EXPECT_EQ(conf(), base + std::string(R"(

#>>4>>
destination d_4 { udp("192.0.2.10" port(1514)); };
log {source(kernsrc); filter(f_kern); filter(f_err); destination(d_4); };
#<<4<<
)"));
    EXPECT_EQ(keltoCalls(), kOneReload);
    EXPECT_TRUE(log.syslog().empty());
}

// A change is one replacement: at a full disk the old block is still there.
TEST_F(ModifyWriteFailure, ChangeAtAFullDiskKeepsTheOldBlock) {
    framework.setValues(path(4), {kStoredRule4});
    const std::string before = base + kRule4Block + kConsole6Block;
    setConf(before);
    add(4, OBJ_OP_MODIFY, {{11, "1514"}});
    {
        // The new port has one digit more, so the finished file would be one byte longer than
        // before and 11 bytes over this limit. The part without rule 4 fits; only the new block
        // does not, which is the moment when the old block could be lost.
        FileSizeLimit limit(before.size() - 10);
        run();
    }
    expectGenericFileError({path(4)});
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
}

}  // namespace
}  // namespace sltest
