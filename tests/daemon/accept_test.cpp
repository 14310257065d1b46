// Every kind of file the module writes, as the stock daemon reads it: the
// worked examples, each destination and level, filter texts, web blocks, files
// after changes and removals, and after refused changes.
#include "conf_statements.h"
#include "daemon_env.h"
#include "files.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::StoredParam;

// Both the daemon's check and the test's own comparisons read this path. Until startup has written
// the file, contents() gives an empty string for it.
constexpr char kConf[] = "/opt/brevok/etc/syslog-ng.conf";
// The position is the level number used by the loop below, which runs over exactly these eight
// entries.
const char *const kLevels[] = {"debug", "info", "notice", "warn", "err", "crit", "alert", "emerg"};

// The label is more than a trace text: when it begins with "refused", the loop below also demands
// that the step leaves the file byte for byte as it was.
struct Step {
    const char *label;
    std::function<void(Module &)> run;
};

// Sends one object record for instance n and expects the given status; a step that should be
// turned down names its error code.
void change(Module &m, int n, uint32_t op, std::vector<StoredParam> params, int32_t status = 0) {
    sltest::ObjList list;
    list.add(FakeFramework::instancePath(n), op, params);
    EXPECT_EQ(m.change(list), status);
}

// Gives each test four stored rules, one per destination, before the module starts. The sandbox
// check comes first because what follows works on the sandbox's state directory and PATH. With the
// inert daemon, a syslog-ng looked up through PATH is /bin/true, so only the explicit syntax check
// judges the file.
class Accepted : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        useInertDaemon();
        // The worked examples: a file rule with a size limit, a remote rule, a
        // console rule with filter text.
        m.db.addInstance(FakeFramework::instancePath(1),
                         {{8, "both"}, {9, "file"}, {5, "messages"}, {14, "/var/log"}, {6, "100"}, {12, "info"}});
        m.db.addInstance(FakeFramework::instancePath(2),
                         {{8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}});
        m.db.addInstance(FakeFramework::instancePath(3),
                         {{8, "user"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "err"}});
        m.db.addInstance(FakeFramework::instancePath(4), {{8, "kernel"}, {9, "telnet"}, {12, "emerg"}});
    }
    Module m;
};

// The steps build on each other over one module and one database, so their order matters. Rule 2
// gets web blocks for connections 5 and 6 and then loses 5, which is why its filter is expected
// twice at the end: once for the rule, once for connection 6.
TEST_F(Accepted, EveryFileOnTheWayThroughStartupChangesLiveLogAndRemovals) {
    std::vector<Step> steps{
        {"startup", [](Module &mod) { EXPECT_EQ(mod.startup(), 0); }},
        {"web block with the rule's filter name", [](Module &mod) { mod.live(2, 5, "Add"); }},
        {"second web block", [](Module &mod) { mod.live(2, 6, "Add"); }},
        {"web block of a rule without filter", [](Module &mod) { mod.live(4, 1, "Add"); }},
        {"web block removed", [](Module &mod) { mod.live(2, 5, "Del"); }},
        {"added file rule", [](Module &mod) {
             change(mod, 5, OBJ_OP_ADD, {{8, "user"}, {9, "file"}, {5, "a_b-c.log"}, {14, "/tmp/x y"}, {12, "notice"}});
         }},
        {"filter text with pattern characters", [](Module &mod) {
             change(mod, 6, OBJ_OP_ADD, {{8, "both"}, {9, "telnet"}, {12, "crit"}, {13, "a.b*[c] (x) {y} ^$ | \\ / <z>"}});
         }},
        {"removed rule", [](Module &mod) {
             mod.db.setValues(FakeFramework::instancePath(3), {{{9, "remote"}}});
             change(mod, 3, OBJ_OP_DEL, {});
         }},
        {"refused change", [](Module &mod) {
             // The address has text after a valid beginning, so the change must be refused as a
             // whole and rule 7 must leave no trace in the file.
             change(mod, 7, OBJ_OP_ADD, {{8, "user"}, {9, "remote"}, {10, "1.2.3.4 x"}, {12, "info"}}, SL_ERR_INVALID_IP);
         }},
        {"refused deletion of the protected rule", [](Module &mod) {
             change(mod, 1, OBJ_OP_DEL, {}, SL_ERR_PROTECTED_INSTANCE);
         }},
        {"protected rule's size changed", [](Module &mod) { change(mod, 1, OBJ_OP_MODIFY, {{6, "5"}}); }},
    };
    // Adds rules 10 to 17, one per level, mixing sources, destinations and quoting. Level 3 gives
    // rule 13: 3 % 3 is 0, so kernel; 3 % 2 is 1, so telnet, with a text holding an apostrophe,
    // backticks and a UTF-8 letter. The level is captured by value because the steps run after
    // this loop has ended.
    for (int level = 0; level < 8; ++level) {
        steps.push_back({kLevels[level], [level](Module &mod) {
                             change(mod, 10 + level, OBJ_OP_ADD,
                                    {{8, level % 3 == 0 ? "kernel" : level % 3 == 1 ? "user" : "both"},
                                     {9, level % 2 == 0 ? "console" : "telnet"}, {12, kLevels[level]},
                                     {13, level % 2 == 0 ? "" : "l'evel `" + std::to_string(level) + "` \xc3\xa9"}});
                         }});
    }
    for (const Step &step : steps) {
        SCOPED_TRACE(step.label);
        const std::string before = contents(kConf);
        step.run(m);
        expectDaemonAccepts(kConf);
        EXPECT_TRUE(shapeOf(contents(kConf)).balanced);
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (std::string(step.label).rfind("refused", 0) == 0) {
            EXPECT_EQ(contents(kConf), before);
        }
    }
    // Everything declared once, and nothing that the rules did not ask for.
    const ConfShape shape = shapeOf(contents(kConf));
    EXPECT_EQ(shape.statements.count({"destination", "d_3"}), 0u);
    EXPECT_EQ(shape.statements.at({"filter", "f_2"}), 2);  // rule block and the web block of connection 6
    EXPECT_FALSE(shape.hasProgram);
}

// Tests the scanner itself, since the checks above rely on its counts.
TEST(ConfShape, CountsStatementsAndSeesThroughQuotes) {
    // The escaped quotes keep the second destination and its program call inside the file string,
    // so neither may count. In the filter, the backslash is an ordinary character and the next
    // single quote closes the string.
    const ConfShape plain = shapeOf(
        "@version: 3.0\n# destination not { program(\"x\"); };\n"
        "destination d_1 { file(\"/a\\\"; }; destination e { program(\\\"x\\\")\" template(\"$MSG\\n\")); };\n"
        "filter f_1 { match('a\\'); };\nlog {source(src); filter(f_1); destination(d_1); };\n");
    EXPECT_EQ(plain.statements,
              (std::map<std::pair<std::string, std::string>, int>{
                  {{"destination", "d_1"}, 1}, {{"filter", "f_1"}, 1}, {{"log", ""}, 1}}));
    EXPECT_FALSE(plain.hasProgram);
    EXPECT_TRUE(plain.balanced);
    // Here the quote really closes, so the second destination and the log block are statements of
    // their own: three in all. The blank before the parenthesis must not hide the program driver.
    const ConfShape injected =
        shapeOf("destination d_1 { file(\"/a\"); }; destination e { program (\"id\"); }; log { };\n");
    EXPECT_EQ(injected.statements.size(), 3u);
    EXPECT_TRUE(injected.hasProgram);
    EXPECT_FALSE(shapeOf("filter f { match('a); };").balanced);
}

}  // namespace
}  // namespace sldaemon
