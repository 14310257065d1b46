// A change request as one change: every object checked, and every conflict
// judged against the rules as the whole request leaves them, before the file
// is replaced once; and every object, and every rule at startup, built from
// an empty record.
#include <string>
#include <vector>

#include "module_fixture.h"

namespace sltest {
namespace {

std::string path(int n) { return FakeFramework::instancePath(n); }

struct Object {
    int instance;
    uint32_t operation;
    std::vector<StoredParam> params;
};

// The stored rules, by instance.
struct Stored {
    int instance;
    std::vector<StoredParam> params;
};

class Request : public ModuleTest {
protected:
    // The file that a startup over the stored rules writes.
    std::string startWith(const std::vector<Stored> &stored) {
        setConf(fixture("base.conf"));  // what a startup over no rule leaves
        for (const Stored &s : stored) framework.addInstance(path(s.instance), s.params);
        SlRequest init{};
        init.opFlags = SL_OP_INIT;
        sl_syslogng_handler(framework.table(), &init);
        EXPECT_EQ(init.status, SL_OK);
        kelto().reset();
        return conf();
    }

    int32_t change(const std::vector<Object> &objects) {
        ObjList list;
        for (const Object &o : objects) {
            std::vector<std::string> names;
            for (const StoredParam &p : o.params) names.push_back(paramNameOf(p.id));
            list.add(path(o.instance), o.operation, o.params, names);
        }
        SlRequest request{};
        request.opFlags = SL_OP_MODIFY;
        request.objList = list.head();
        sl_syslogng_handler(framework.table(), &request);
        errors = namedContents(list.head());
        return request.status;
    }

    size_t reloads() const {
        size_t n = 0;
        for (const KeltoCall &c : KeltoDouble::instance().calls) n += c.kind == KeltoCall::KillAll ? 1 : 0;
        return n;
    }

    std::vector<NamedObject> errors;
};

const std::vector<StoredParam> kFileA2 = {{5, "a.log"}, {14, "/var/log"}, {8, "user"}, {9, "file"}, {12, "err"}};
const std::vector<StoredParam> kFileB3 = {{5, "b.log"}, {14, "/var/log"}, {8, "both"}, {9, "file"}, {12, "info"}};
const std::vector<StoredParam> kRemote4 = {{8, "kernel"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}};

// Requests whose objects pass one by one only in some orders, or not at all
// one by one, and that are accepted as a whole.
struct AcceptedCase {
    const char *label;
    std::vector<Stored> stored;
    std::vector<Object> objects;
    std::vector<int> blocks;  // instances whose blocks the file ends with, in order
};
void PrintTo(const AcceptedCase &c, std::ostream *os) { *os << c.label; }

const AcceptedCase kAccepted[] = {
    {"DeletedFileTakenByAnAddedRule",
     {{2, kFileA2}},
     {{2, OBJ_OP_DEL, {}}, {3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log/"}, {9, "file"}}}},
     {3}},
    {"AddedRuleBeforeTheDeletionOfTheFilesOwner",
     {{2, kFileA2}},
     {{3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var//log"}, {9, "file"}}}, {2, OBJ_OP_DEL, {}}},
     {3}},
    {"TwoRulesSwapTheirFiles",
     {{2, kFileA2}, {3, kFileB3}},
     {{2, OBJ_OP_MODIFY, {{5, "b.log"}}}, {3, OBJ_OP_MODIFY, {{5, "a.log"}}}},
     {2, 3}},
    {"AddressMovesFromAChangedRuleToAnAddedOne",
     {{4, kRemote4}},
     {{5, OBJ_OP_ADD, {{9, "remote"}, {10, "192.0.2.10"}, {11, "514"}}}, {4, OBJ_OP_MODIFY, {{11, "515"}}}},
     {5, 4}},
    // Added twice: the block is written once, from the first object.
    {"AddedTwiceWrittenOnce",
     {},
     {{3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}, {3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}},
     {3}},
    // Names are compared as the file system does: case counts.
    {"TwoAddedFilesThatDifferOnlyInCase",
     {},
     {{3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}, {4, OBJ_OP_ADD, {{5, "A.log"}, {14, "/var/log"}}}},
     {3, 4}},
    // An added rule whose block the file already holds is not written again,
    // and the cut of the same request is made all the same.
    {"DeletionBesideAnAddedBlockAlreadyThere",
     {{2, kFileA2}, {3, kFileB3}},
     {{2, OBJ_OP_DEL, {}}, {3, OBJ_OP_ADD, {{5, "b.log"}, {14, "/var/log"}}}},
     {3}},
    {"ChangeBesideAnAddedBlockAlreadyThere",
     {{2, kFileA2}, {3, kFileB3}},
     {{2, OBJ_OP_MODIFY, {{12, "crit"}}}, {3, OBJ_OP_ADD, {{5, "b.log"}, {14, "/var/log"}}}},
     {3, 2}},
    {"ChangedTwiceTheLastWins",
     {{2, kFileA2}},
     {{2, OBJ_OP_MODIFY, {{12, "crit"}}}, {2, OBJ_OP_MODIFY, {{12, "emerg"}}}},
     {2}},
};

class RequestAccepted : public Request, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(RequestAccepted, OneReplacementOneReload) {
    const AcceptedCase &c = GetParam();
    const std::string before = startWith(c.stored);
    ASSERT_EQ(change(c.objects), SL_OK) << ::testing::PrintToString(errors);
    EXPECT_EQ(reloads(), 1u);
    // The same blocks as the rules written one by one from the values the
    // request leaves each of them with.
    std::string expected;
    for (int n : c.blocks) {
        const std::string start = "#>>" + std::to_string(n) + ">>";
        const std::string now = conf();
        const size_t at = now.find(start);
        ASSERT_NE(at, std::string::npos) << start;
        EXPECT_EQ(now.find(start, at + 1), std::string::npos) << start << " once";
        expected += start;
    }
    // In the order given, at the end of the file.
    std::string order;
    const std::string now = conf();
    for (size_t at = now.find("#>>"); at != std::string::npos; at = now.find("#>>", at + 1)) {
        order += now.substr(at, now.find('\n', at) - at);
    }
    EXPECT_EQ(order.substr(order.size() - expected.size()), expected);
    EXPECT_NE(now, before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Request, RequestAccepted, ::testing::ValuesIn(kAccepted),
                         [](const ::testing::TestParamInfo<AcceptedCase> &tp) {
                             return std::string(tp.param.label);
                         });

// Refused requests: the file is the old one byte for byte, the daemon is not
// signalled, and the error list carries the first failure.
struct RefusedCase {
    const char *label;
    std::vector<Stored> stored;
    std::vector<Object> objects;
    int32_t status;
    NamedParam error;
};
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.label; }

const RefusedCase kRefused[] = {
    {"ValidAddThenABadPort",
     {},
     {{2, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}},
      {3, OBJ_OP_ADD, {{9, "remote"}, {10, "192.0.2.1"}, {11, "0"}}}},
     SL_ERR_INVALID_VALUE,
     {"RemotePort", "Port specified is incorrect !!", 0xFF20}},
    {"DeletionThenAProtectedDeletion",
     {{2, kFileA2}},
     {{2, OBJ_OP_DEL, {}}, {1, OBJ_OP_DEL, {}}},
     SL_ERR_PROTECTED_INSTANCE,
     {}},
    {"TwoAddedRulesOnOneFile",
     {},
     {{2, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}, {3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/./log"}}}},
     SL_ERR_INVALID_VALUE,
     {"FileName", "File is already used by rule 2 !!", 0xFF20}},
    {"TwoAddedRulesOnOneAddress",
     {},
     {{5, OBJ_OP_ADD, {{9, "remote"}, {10, "192.0.2.1"}, {11, "514"}}},
      {6, OBJ_OP_ADD, {{9, "remote"}, {10, "0xc0.0.2.1"}, {11, "514"}}}},
     SL_ERR_INVALID_VALUE,
     {"RemoteIp", "Remote address is already used by rule 5 !!", 0xFF20}},
    {"FileKeptByARuleThatTheRequestChangesOtherwise",
     {{2, kFileA2}},
     {{2, OBJ_OP_MODIFY, {{12, "crit"}}}, {3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}},
     SL_ERR_INVALID_VALUE,
     {"FileName", "File is already used by rule 2 !!", 0xFF20}},
    {"SecondObjectOntoAKeptFile",
     {{2, kFileA2}},
     {{5, OBJ_OP_ADD, {{9, "console"}}}, {6, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}},
     SL_ERR_INVALID_VALUE,
     {"FileName", "File is already used by rule 2 !!", 0xFF20}},
    {"SecondAddedRuleOntoAKeptFile",
     {{2, kFileA2}},
     {{5, OBJ_OP_ADD, {{5, "c.log"}, {14, "/var/log"}}}, {6, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}},
     SL_ERR_INVALID_VALUE,
     {"FileName", "File is already used by rule 2 !!", 0xFF20}},
    // The first conflict in request order, against the file as the request leaves it.
    {"FirstOfTwoConflicts",
     {{2, kFileA2}, {3, kFileB3}},
     {{5, OBJ_OP_ADD, {{5, "b.log"}, {14, "/var/log"}}}, {6, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}},
     SL_ERR_INVALID_VALUE,
     {"FileName", "File is already used by rule 3 !!", 0xFF20}},
    // A value that fails is a failure whatever the other objects do; a
    // conflict is one only against the rules the whole request leaves.
    {"BadValueAfterAConflict",
     {{2, kFileA2}},
     {{3, OBJ_OP_ADD, {{5, "a.log"}, {14, "/var/log"}}}, {4, OBJ_OP_ADD, {{9, "console"}, {12, "loud"}}}},
     SL_ERR_UNSUPPORTED_VALUE,
     {"Level", "Specified log level is not supported !!", 0xFF15}},
};

class RequestRefused : public Request, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RequestRefused, FileUntouchedNoReloadFirstFailureReported) {
    const RefusedCase &c = GetParam();
    const std::string before = startWith(c.stored);
    EXPECT_EQ(change(c.objects), c.status);
    EXPECT_EQ(conf(), before);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    EXPECT_EQ(reloads(), 0u);
    std::vector<NamedObject> expected;
    for (const Object &o : c.objects) {
        std::vector<NamedParam> params;
        if (!std::get<0>(c.error).empty()) params.push_back(c.error);
        expected.push_back({path(o.instance), params});
    }
    EXPECT_EQ(errors, expected);
}

INSTANTIATE_TEST_SUITE_P(Request, RequestRefused, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase> &tp) {
                             return std::string(tp.param.label);
                         });

// The kinds of object a request carries, each for an instance of its own.
// Stored rules (for changes and deletions) store only some values: whatever
// an object does not set must come from its own stored values or the empty
// record, never from the object before it.
struct Kind {
    const char *label;
    uint32_t operation;
    std::vector<StoredParam> stored;  // empty: nothing stored
    std::vector<StoredParam> params;  // sent; a file rule's name takes the instance
};

std::vector<StoredParam> named(std::vector<StoredParam> params, int instance) {
    for (StoredParam &p : params) {
        if (p.id == 5) p.value = "r" + std::to_string(instance) + ".log";
        if (p.id == 10) p.value = "192.0.2." + std::to_string(instance);
    }
    return params;
}

const Kind kKinds[] = {
    {"AddFileWithEverything", OBJ_OP_ADD, {},
     {{5, ""}, {14, "/var/log"}, {6, "64"}, {8, "both"}, {9, "file"}, {12, "err"}, {13, "disk full"}}},
    {"AddFileBare", OBJ_OP_ADD, {}, {{5, ""}, {14, "/var/log"}}},
    {"AddConsoleBare", OBJ_OP_ADD, {}, {{9, "console"}}},
    {"AddTelnetWithFilter", OBJ_OP_ADD, {}, {{9, "telnet"}, {8, "user"}, {12, "crit"}, {13, "secret"}}},
    {"AddRemote", OBJ_OP_ADD, {}, {{9, "remote"}, {10, ""}, {11, "1514"}, {12, "alert"}}},
    {"ChangeStoredWithGaps", OBJ_OP_MODIFY, {{8, "kernel"}, {9, "telnet"}, {12, "warn"}}, {{12, "notice"}}},
    {"ChangeStoredFile", OBJ_OP_MODIFY, {{5, ""}, {14, "/var/log"}, {9, "file"}, {13, "x"}}, {{6, "8"}}},
    {"DeleteStored", OBJ_OP_DEL, {{9, "remote"}, {10, ""}, {11, "514"}}, {}},
};

struct Pair {
    const Kind *first;
    const Kind *second;
};
void PrintTo(const Pair &p, std::ostream *os) { *os << p.first->label << "_" << p.second->label; }

std::vector<Pair> allPairs() {
    std::vector<Pair> out;
    for (const Kind &a : kKinds) {
        for (const Kind &b : kKinds) out.push_back({&a, &b});
    }
    return out;
}

class RequestPairs : public Request, public ::testing::WithParamInterface<Pair> {
protected:
    static constexpr int kFirst = 5;
    static constexpr int kSecond = 6;

    std::vector<Stored> stored() const {
        std::vector<Stored> out;
        if (!GetParam().first->stored.empty()) out.push_back({kFirst, named(GetParam().first->stored, kFirst)});
        if (!GetParam().second->stored.empty()) out.push_back({kSecond, named(GetParam().second->stored, kSecond)});
        return out;
    }
    static Object object(const Kind &k, int n) { return {n, k.operation, named(k.params, n)}; }
};

TEST_P(RequestPairs, OneRequestWritesWhatTwoRequestsWrite) {
    const Pair &p = GetParam();
    const std::string before = startWith(stored());
    const Object a = object(*p.first, kFirst);
    const Object b = object(*p.second, kSecond);

    ASSERT_EQ(change({a}), SL_OK) << ::testing::PrintToString(errors);
    ASSERT_EQ(change({b}), SL_OK) << ::testing::PrintToString(errors);
    const std::string oneByOne = conf();

    setConf(before);
    kelto().reset();
    ASSERT_EQ(change({a, b}), SL_OK) << ::testing::PrintToString(errors);
    EXPECT_EQ(conf(), oneByOne);
    EXPECT_EQ(reloads(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Request, RequestPairs, ::testing::ValuesIn(allPairs()),
                         [](const ::testing::TestParamInfo<Pair> &tp) {
                             return std::string(tp.param.first->label) + "_" + tp.param.second->label;
                         });

// Startup over rules that store only some values: each rule gets the block it
// gets when it is the only one stored.
TEST_F(Request, StartupGivesEachRuleTheBlockItGetsAlone) {
    const std::vector<Stored> rules = {
        {2, {{5, "a.log"}, {14, "/var/log"}, {6, "64"}, {8, "both"}, {12, "err"}, {13, "x"}}},
        {3, {{8, "kernel"}, {9, "telnet"}, {12, "warn"}}},  // no filter, no size
        {4, {{9, "remote"}, {10, "192.0.2.1"}, {11, "514"}, {13, "y"}}},
        {5, {{9, "console"}}},  // nothing but the destination
        {6, {{5, "b.log"}, {14, "/var/log"}}},  // a file rule with nothing else
        {7, {{9, "remote"}, {10, "192.0.2.2"}}},  // no port: refused, not 4's
    };
    const std::string all = startWith(rules);
    const std::string base = fixture("base.conf");
    std::string alone = base;
    for (const Stored &r : rules) {
        FakeFramework single;
        single.addInstance(path(r.instance), r.params);
        setConf("stale\n");
        SlRequest init{};
        init.opFlags = SL_OP_INIT;
        sl_syslogng_handler(single.table(), &init);
        const std::string one = conf();
        ASSERT_EQ(one.compare(0, base.size(), base), 0);
        alone += one.substr(base.size());
    }
    EXPECT_EQ(all, alone);
    EXPECT_EQ(all.find("#>>7>>"), std::string::npos);
    EXPECT_EQ(all.find("match('x')"), all.rfind("match('x')"));
}

size_t blankLines(const std::string &text) {
    size_t n = text.size() >= 1 && text[0] == '\n' ? 1 : 0;
    for (size_t at = text.find("\n\n"); at != std::string::npos; at = text.find("\n\n", at + 1)) ++n;
    return n;
}

size_t blocks(const std::string &text) {
    size_t n = 0;
    for (size_t at = text.find("\n#>>"); at != std::string::npos; at = text.find("\n#>>", at + 1)) ++n;
    return n;
}

// Whatever the changes, the file holds no more blank lines than a startup
// writes for the blocks that it holds: the base section's and two per block.
TEST_F(Request, ChangesLeaveNoMoreBlankLinesThanAStartup) {
    const std::string start = startWith({{2, kFileA2}, {3, kFileB3}, {4, kRemote4}});
    const size_t baseBlanks = blankLines(fixture("base.conf"));
    ASSERT_EQ(blankLines(start), baseBlanks + 2 * blocks(start));
    framework.setValues(path(5), {{{9, "console"}}});  // added and deleted in each round
    // Ten changes of one rule: the file of the first one, or of the second.
    std::string afterOne;
    std::string afterTwo;
    for (int round = 0; round < 10; ++round) {
        ASSERT_EQ(change({{2, OBJ_OP_MODIFY, {{12, round % 2 == 0 ? "crit" : "warn"}}}}), SL_OK);
        std::string &same = round % 2 == 0 ? afterOne : afterTwo;
        if (round < 2) same = conf();
        EXPECT_EQ(conf(), same) << round;
    }
    const char *levels[] = {"crit", "err", "emerg", "info"};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(change({{2, OBJ_OP_MODIFY, {{12, levels[round % 4]}}}}), SL_OK);
        ASSERT_EQ(change({{3, OBJ_OP_MODIFY, {{12, levels[(round + 1) % 4]}}},
                          {4, OBJ_OP_MODIFY, {{11, std::to_string(600 + round)}}}}),
                  SL_OK);
        SlLogRule web{};
        web.destination = SL_DEST_WEB;
        web.source = SL_SRC_USER;
        ASSERT_EQ(sl_syslogng_addInstanceConf(&web, 3, round), SL_OK);
        if (round % 2 == 0) {
            ASSERT_EQ(sl_syslogng_removeInstanceConf(&web, 3, round), SL_OK);
        }
        ASSERT_EQ(change({{5, OBJ_OP_ADD, {{9, "console"}}}}), SL_OK);
        ASSERT_EQ(change({{5, OBJ_OP_DEL, {}}}), SL_OK);
        const std::string now = conf();
        EXPECT_EQ(blankLines(now), baseBlanks + 2 * blocks(now));
    }
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

}  // namespace
}  // namespace sltest
