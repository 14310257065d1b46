// One destination per rule: a rule whose file or address another rule has is
// refused by an add and by a change, before anything is written, and left out
// at startup with one error naming both rules. Rules that only seem to share a
// destination are written.
#include <cstring>
#include <string>
#include <vector>

#include "conflict_cases.h"
#include "module_fixture.h"
#include "sl_conf_file.h"

namespace sltest {
namespace {

using Param = NamedParam;
using ErrorObject = NamedObject;

std::string path(int n) { return FakeFramework::instancePath(n); }
std::string marker(int n) { return "#>>" + std::to_string(n) + ">>\n"; }

// How another block may spell a destination, and whether it is the one that
// the added rule 4 claims.
struct Spelling {
    const char *text;
    bool conflicts;
};

class Conflicts : public ModuleTest, public ::testing::WithParamInterface<ConflictCase> {
protected:
    // Rule 4 added beside block 7, whose destination line is destLead, the
    // spelling and destTail (its log statement names reference): for each spelling, the copy's first read ends at
    // each place that matters inside the block (in its start marker, just after
    // it, before the spelling, inside its last bytes, after it, at the end of the
    // destination line; and once far from it), and at eight places along the
    // part of a destination line that lies past what the reader looks at
    // of a line's start, where the rest of the line comes with a later read.
    // A conflict is refused with paramId's message, and leaves the file as it was.
    void expectEveryCut(const std::vector<StoredParam> &rule4, const char *destLead, const char *destTail,
                        const char *reference, const std::vector<Spelling> &spellings, uint16_t paramId,
                        const std::string &message) {
        constexpr size_t kBlock = 64 * 1024;  // the size the copy reads first
        const std::string base = fixture("base.conf");
        for (const Spelling &s : spellings) {
            const std::string block = std::string("#>>7>>\n") + destLead + s.text + destTail +
                                      "log {source(src); filter(f_info); destination(" + reference +
                                      "); };\n#<<7<<\n";
            const size_t markerEnd = block.find('\n') + 1;
            const size_t textAt = markerEnd + strlen(destLead);
            const size_t textEnd = textAt + strlen(s.text);
            const size_t destEnd = block.find('\n', markerEnd) + 1;
            const std::string head = base + "# \n\n\n";
            std::vector<size_t> cuts{3, markerEnd - 1, markerEnd, textAt, textEnd - 2, textEnd, destEnd - 1,
                                     destEnd, destEnd + 5, block.size() + 1000};
            const size_t along = markerEnd + sl::kLineHeadMax;
            for (size_t k = 0; along < destEnd && k < 8; ++k) cuts.push_back(along + k * (destEnd - along) / 8);
            for (size_t cut : cuts) {
                SCOPED_TRACE(std::string(s.text) + ", the first read ending " + std::to_string(cut) +
                             " bytes into the block");
                const size_t pad = kBlock - cut - head.size();
                setConf(base + "# " + std::string(pad, 'p') + "\n\n\n" + block);
                const std::string before = conf();
                ObjList list;
                add(list, {4, rule4}, OBJ_OP_ADD);
                if (s.conflicts) {
                    EXPECT_EQ(change(list), SL_ERR_INVALID_VALUE);
                    EXPECT_EQ(namedContents(list.head()),
                              (std::vector<ErrorObject>{{path(4), {Param{paramNameOf(paramId), message, 0xFF20}}}}));
                    EXPECT_EQ(conf(), before);
                } else {
                    EXPECT_EQ(change(list), SL_OK);
                    EXPECT_NE(conf().find(marker(4)), std::string::npos);
                }
            }
        }
    }
    int32_t startup() {
        SlRequest request{};
        request.opFlags = SL_OP_INIT;
        sl_syslogng_handler(framework.table(), &request);
        return request.status;
    }
    int32_t change(ObjList &list) {
        SlRequest request{};
        request.opFlags = SL_OP_MODIFY;
        request.objList = list.head();
        sl_syslogng_handler(framework.table(), &request);
        return request.status;
    }
    void add(ObjList &list, const ConflictRule &rule, uint32_t operation) {
        std::vector<std::string> names;
        for (const StoredParam &p : rule.params) names.push_back(paramNameOf(p.id));
        list.add(path(rule.instance), operation, rule.params, names);
    }
    // The file as startup writes it from these stored rules, in this order.
    std::string fileOf(const std::vector<ConflictRule> &rules) {
        for (const ConflictRule &r : rules) framework.addInstance(path(r.instance), r.params);
        EXPECT_EQ(startup(), SL_OK);
        framework.dbCalls.clear();
        kelto().reset();
        log.clear();
        return conf();
    }
    // A refused change: the error list, the file and the daemon as they were.
    void expectRefused(const ConflictCase &c, int32_t status, const std::string &before,
                       const ObjList &list) {
        EXPECT_EQ(status, SL_ERR_INVALID_VALUE);
        EXPECT_EQ(namedContents(list.head()),
                  (std::vector<ErrorObject>{
                      {path(c.second.instance), {Param{paramNameOf(c.paramId), c.message, 0xFF20}}}}));
        EXPECT_EQ(conf(), before);
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        EXPECT_TRUE(kelto().calls.empty());
        EXPECT_TRUE(log.syslog().empty());  // told through the error list only
    }
};

// An add and a startup with both stored take two rules: the cases without a
// rule changed onto its own destination.
class ConflictsOfTwoRules : public Conflicts {};

TEST_P(ConflictsOfTwoRules, AddRefusesASharedDestinationAndWritesTheOthers) {
    const ConflictCase &c = GetParam();
    const std::string before = fileOf({c.first});
    ObjList list;
    add(list, c.second, OBJ_OP_ADD);
    const int32_t status = change(list);

    if (c.verdict == Verdict::Written) {
        EXPECT_EQ(status, SL_OK);
        EXPECT_EQ(conf().compare(0, before.size(), before), 0);
        EXPECT_NE(conf().find(marker(c.second.instance), before.size()), std::string::npos);
        EXPECT_EQ(kelto().calls.size(), 1u);
    } else {
        expectRefused(c, status, before, list);
    }
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

TEST_P(Conflicts, ChangeOntoASharedDestinationIsRefused) {
    const ConflictCase &c = GetParam();
    const std::vector<ConflictRule> stored =
        c.sameRule ? std::vector<ConflictRule>{c.first}
                   : std::vector<ConflictRule>{c.first, {c.second.instance, beforeTheChange()}};
    const std::string before = fileOf(stored);
    ObjList list;
    add(list, c.second, OBJ_OP_MODIFY);
    const int32_t status = change(list);

    if (c.verdict == Verdict::Written) {
        EXPECT_EQ(status, SL_OK);
        // The changed block moves to the end; the other rule's stays.
        const std::string now = conf();
        const size_t at = now.rfind(marker(c.second.instance));
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(now.find(marker(c.second.instance)), at);
        if (!c.sameRule) {
            EXPECT_NE(now.find(marker(c.first.instance)), std::string::npos);
        }
        EXPECT_EQ(kelto().calls.size(), 1u);
    } else {
        expectRefused(c, status, before, list);
    }
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

TEST_P(ConflictsOfTwoRules, StartupKeepsTheFirstAndLeavesOutTheSecondOnce) {
    const ConflictCase &c = GetParam();
    framework.addInstance(path(c.first.instance), c.first.params);
    framework.addInstance(path(c.second.instance), c.second.params);
    setConf("stale\n");

    EXPECT_EQ(startup(), SL_OK);
    const std::string now = conf();
    EXPECT_NE(now.find(marker(c.first.instance)), std::string::npos);
    std::vector<std::string> errors;
    for (const SyslogRecord &r : log.syslog()) {
        // The process table is not this test's: only what the writer says counts.
        if (r.text.find("sl_syslogng_addInstanceConf") != std::string::npos) errors.push_back(r.text);
    }
    if (c.verdict == Verdict::Written) {
        EXPECT_NE(now.find(marker(c.second.instance)), std::string::npos);
        EXPECT_TRUE(errors.empty());
    } else {
        EXPECT_EQ(now.find(marker(c.second.instance)), std::string::npos);
        ASSERT_EQ(errors.size(), 1u);
        const std::string rule = "Rule " + std::to_string(c.second.instance) + " not written: ";
        EXPECT_EQ(errors[0].find(rule), errors[0].find(':') + 1) << errors[0];
        if (c.verdict == Verdict::InUse) {
            EXPECT_NE(errors[0].find(" is already used by rule " + std::to_string(c.first.instance) + "\n"),
                      std::string::npos)
                << errors[0];
        } else {
            EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        }
    }
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

INSTANTIATE_TEST_SUITE_P(Pairs, Conflicts, ::testing::ValuesIn(conflictCases()),
                         [](const ::testing::TestParamInfo<ConflictCase> &tp) {
                             return std::string(tp.param.label);
                         });
INSTANTIATE_TEST_SUITE_P(Pairs, ConflictsOfTwoRules, ::testing::ValuesIn(conflictCasesOfTwoRules()),
                         [](const ::testing::TestParamInfo<ConflictCase> &tp) {
                             return std::string(tp.param.label);
                         });

// The other rules' destinations come from the file itself, in the one copy
// that the edit makes: no database read, and lines that merely look like a
// destination do not count.
TEST_F(Conflicts, OnlyRuleBlocksDestinationLinesCount) {
    const std::string base = fixture("base.conf");
    setConf(base + R"(

#>>2_5_web>>
destination d_2_5_web { unix-dgram("/tmp/2_5.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
log {source(src); destination(d_2_5_web); };
#<<2_5_web<<
#>>x>>
destination d_8_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
#>>+8>>
destination d_8_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
#>>08>>
destination d_8_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
#>> 8>>
destination d_8_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
#>>8
destination d_8_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };


#>>9>>
log {source(src); filter(f_info); destination(console); };
destination d_9_a.log { file("/var/log/a.log" template("$DATE $PROGRAM:$LEVEL - $MSG\n")); };
#<<9<<
)");
    const std::string before = conf();
    ObjList list;
    add(list, {4, fileRule("/var/log", "a.log")}, OBJ_OP_ADD);
    add(list, {5, {{9, "file"}, {14, "/tmp"}, {5, "2_5.sock"}}}, OBJ_OP_ADD);
    EXPECT_EQ(change(list), SL_OK);
    EXPECT_NE(conf().find(marker(4)), std::string::npos);
    EXPECT_NE(conf().find(marker(5)), std::string::npos);
    EXPECT_TRUE(framework.dbCalls.empty());

    // The same line under a rule block's own marker, a negative number's too, counts.
    for (const char *start : {"#>>8>>", "#>>-202>>"}) {
        SCOPED_TRACE(start);
        setConf(before + "\n\n" + start + "\ndestination d_8_a.log { file(\"/var/log/a.log\" template(\"$DATE "
                "$PROGRAM:$LEVEL - $MSG\\n\")); };\n");
        const std::string withBlock = conf();
        ObjList again;
        add(again, {6, fileRule("/var/log", "a.log")}, OBJ_OP_ADD);
        EXPECT_EQ(change(again), SL_ERR_INVALID_VALUE);
        EXPECT_EQ(conf(), withBlock);
    }
}

// A file block as a hand or an older writer may have spelled it names the
// path that it folds to, and its destination line counts wherever the copy's
// reads cut it; a block of another file never conflicts.
TEST_F(Conflicts, FileBlocksPathCountsHoweverSpelledAndWhereverItLies) {
    expectEveryCut(fileRule("/var/log", "a.log"), "destination d_7_a.log { file(\"",
                   "\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\n", "d_7_a.log",
                   {{"/var/log/a.log", true},
                    {"/var//log/a.log/", true},
                    {"/var/log/a.log/.", true},
                    {"/var/log/a.log/sub/..", true},
                    {"/var/log/x/../a.log", true},
                    {"/var/log/b.log", false},
                    {"/var/log/a.log.1", false},
                    {"/var/log/a.log/..", false},
                    {"a.log", false}},
                   5, fileInUse(7));
}

// A destination line far longer than a read's look at a line's start (a path
// as long as a rule may have, an address spelled at length) counts whole
// wherever the read's edge cuts it.
TEST_F(Conflicts, LongDestinationLineCountsWhereverTheReadEndsInIt) {
    std::string location = "/var/log";
    for (int i = 0; i < 4; ++i) location += "/" + std::string(240, 'p');
    ASSERT_LE(location.size() + strlen("/a.log"), 1004u);  // a rule may have it
    const std::string same = location + "/a.log";
    const std::string spelledOtherwise = "/var/./log//" + location.substr(strlen("/var/log/")) + "/a.log";
    const std::string otherName = location + "/b.log";
    const std::string otherDirectory = location.substr(0, location.size() - 1) + "q/a.log";
    expectEveryCut(fileRule(location, "a.log"), "destination d_7_a.log { file(\"",
                   "\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\n", "d_7_a.log",
                   {{same.c_str(), true},
                    {spelledOtherwise.c_str(), true},
                    {otherName.c_str(), false},
                    {otherDirectory.c_str(), false}},
                   5, fileInUse(7));
    // Hexadecimal with leading zeros: the port lies past the line's start.
    const std::string address = "0x" + std::string(40, '0') + "c0.0.2.";
    const std::string sameHost = address + "10\" port(5514";
    const std::string otherPort = address + "10\" port(5515";
    const std::string otherHost = address + "11\" port(5514";
    expectEveryCut(remoteRule("192.0.2.10", "5514"), "destination d_7 { udp(\"", ")); };\n", "d_7",
                   {{sameHost.c_str(), true}, {otherPort.c_str(), false}, {otherHost.c_str(), false}}, 10,
                   addressInUse(7));
}

// A remote block's port counts as the daemon reads the number, with blanks,
// a sign or leading zeros, and its address in any form that names the same
// host, wherever the copy's reads cut the line; another port never conflicts.
TEST_F(Conflicts, RemoteBlocksPortCountsHoweverSpelledAndWhereverItLies) {
    expectEveryCut(remoteRule("192.0.2.10", "5514"), "destination d_7 { udp(\"", ")); };\n", "d_7",
                   {{"192.0.2.10\" port(5514", true},
                    {"0xc0.0.2.10\" port(5514", true},
                    {"192.0.522\" port( 5514", true},
                    {"192.0.2.10\" port(+05514", true},
                    {"192.0.2.10\" port(5514abc", true},
                    {"192.0.2.10\" port(55140", false},
                    {"192.0.2.10\" port(15514", false},
                    {"192.0.2.10\" port(-5514", false},
                    {"192.0.2.11\" port(5514", false}},
                   10, addressInUse(7));
}

// The copy that finds the conflict is dropped, wherever the other block stands.
TEST_F(Conflicts, ConflictFoundLateInALongFileLeavesItWhole) {
    std::string file = fixture("base.conf");
    for (int n = 10; n < 2000; ++n) {
        file += "\n\n#>>" + std::to_string(n) + ">>\ndestination d_" + std::to_string(n) +
                " { udp(\"192.0.2." + std::to_string(n % 250 + 1) + "\" port(" + std::to_string(1000 + n) +
                ")); };\nlog {source(src); filter(f_err); destination(d_" + std::to_string(n) + "); };\n#<<" +
                std::to_string(n) + "<<\n";
    }
    setConf(file);
    ObjList list;
    add(list, {3, remoteRule("192.0.2.250", "2999")}, OBJ_OP_ADD);  // rule 1999's
    EXPECT_EQ(change(list), SL_ERR_INVALID_VALUE);
    EXPECT_EQ(namedContents(list.head()),
              (std::vector<ErrorObject>{
                  {path(3), {Param{paramNameOf(10), addressInUse(1999), 0xFF20}}}}));
    EXPECT_EQ(conf(), file);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
}

// Many blocks whose files share the name, across the copy's reads: only the
// one of the same directory conflicts, and it is found wherever it stands.
TEST_F(Conflicts, FileConflictFoundAmongManyOfTheSameName) {
    std::string file = fixture("base.conf");
    for (int n = 10; n < 2000; ++n) {
        const std::string id = "d_" + std::to_string(n) + "_a.log";
        file += "\n\n#>>" + std::to_string(n) + ">>\ndestination " + id + " { file(\"/var/log/d" +
                std::to_string(n) + "/a.log\" template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")); };\nlog " +
                "{source(src); filter(f_err); destination(" + id + "); };\n#<<" + std::to_string(n) + "<<\n";
    }
    setConf(file);
    for (int taken : {10, 1000, 1999}) {
        SCOPED_TRACE(taken);
        ObjList list;
        add(list, {3, fileRule("/var/log/d" + std::to_string(taken), "a.log")}, OBJ_OP_ADD);
        EXPECT_EQ(change(list), SL_ERR_INVALID_VALUE);
        EXPECT_EQ(namedContents(list.head()),
                  (std::vector<ErrorObject>{{path(3), {Param{paramNameOf(5), fileInUse(taken), 0xFF20}}}}));
        EXPECT_EQ(conf(), file);
    }
    ObjList list;
    add(list, {3, fileRule("/var/log/d2000", "a.log")}, OBJ_OP_ADD);
    EXPECT_EQ(change(list), SL_OK);
    EXPECT_NE(conf().find(marker(3)), std::string::npos);
}

}  // namespace
}  // namespace sltest
