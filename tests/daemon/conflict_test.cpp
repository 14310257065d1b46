// The real daemon on every file that a pair of rules leaves, whether the
// second rule was added, changed onto the first one's destination, or stored
// beside it: the daemon starts on the file and reloads it. Only a start or a
// reload sees two rules on one destination; a syntax check does not.
#include "conflict_cases.h"
#include "daemon_env.h"
#include "stock_daemon.h"

namespace sldaemon {
namespace {

using sltest::ConflictCase;
using sltest::ConflictRule;
using sltest::FakeFramework;
using sltest::Verdict;

// What the daemon says when it refuses a configuration for such a pair.
constexpr char kPersistConflict[] = "conflicting persist-names";
constexpr char kReverted[] = "Error initializing new configuration";

class DaemonConflicts : public ::testing::TestWithParam<ConflictCase> {
protected:
    void SetUp() override { REQUIRE_SANDBOX(); }
    void TearDown() override {
        module.stop();
        reapChildren();
    }

    // Startup from these stored rules, and the daemon runs on the file.
    void startOn(const std::vector<ConflictRule> &rules) {
        for (const ConflictRule &r : rules) module.db.addInstance(FakeFramework::instancePath(r.instance), r.params);
        const size_t before = countOf(daemonLog(), stockdaemon::kStartedText);
        ASSERT_EQ(module.startup(), 0);
        ASSERT_TRUE(waitFor([&] { return countOf(daemonLog(), stockdaemon::kStartedText) > before; }))
            << daemonLog();
    }

    // The rule change; a written one is reloaded by the module's signal.
    void changeTo(const ConflictCase &c, uint32_t operation) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(c.second.instance), operation, c.second.params);
        const size_t before = reloadsFinished();
        const int32_t status = module.change(list);
        if (c.verdict == Verdict::Written) {
            ASSERT_EQ(status, 0);
            ASSERT_TRUE(waitFor([&] { return reloadsFinished() > before; })) << daemonLog();
        } else {
            ASSERT_EQ(status, SL_ERR_INVALID_VALUE);
        }
    }

    // The daemon reads the file once more and takes it, and never refused one.
    void expectRunsTheFile() {
        std::string said;
        const std::string control = std::string(stockdaemon::kDefaultRunDir) + "/syslog-ng.ctl";
        EXPECT_EQ(runProgram({"syslog-ng-ctl", "reload", "-c", control}, &said), 0) << said << daemonLog();
        EXPECT_NE(said.find("Config reload successful"), std::string::npos) << said;
        const std::string log = daemonLog();
        EXPECT_EQ(log.find(kPersistConflict), std::string::npos) << log;
        EXPECT_EQ(log.find(kReverted), std::string::npos) << log;
        EXPECT_FALSE(processesNamed(stockdaemon::daemonPath()).empty()) << "the daemon ended";
    }

    Module module;
};

// An add and a startup with both stored take two rules.
class DaemonConflictsOfTwoRules : public DaemonConflicts {};

TEST_P(DaemonConflictsOfTwoRules, AfterAnAdd) {
    const ConflictCase &c = GetParam();
    startOn({c.first});
    changeTo(c, OBJ_OP_ADD);
    expectRunsTheFile();
}

TEST_P(DaemonConflicts, AfterAChange) {
    const ConflictCase &c = GetParam();
    if (c.sameRule) {
        startOn({c.first});
    } else {
        startOn({c.first, {c.second.instance, sltest::beforeTheChange()}});
    }
    changeTo(c, OBJ_OP_MODIFY);
    expectRunsTheFile();
}

TEST_P(DaemonConflictsOfTwoRules, AfterAStartupWithBothStored) {
    const ConflictCase &c = GetParam();
    startOn({c.first, c.second});
    expectRunsTheFile();
}

INSTANTIATE_TEST_SUITE_P(Pairs, DaemonConflicts, ::testing::ValuesIn(sltest::conflictCases()),
                         [](const ::testing::TestParamInfo<ConflictCase> &tp) {
                             return std::string(tp.param.label);
                         });
INSTANTIATE_TEST_SUITE_P(Pairs, DaemonConflictsOfTwoRules, ::testing::ValuesIn(sltest::conflictCasesOfTwoRules()),
                         [](const ::testing::TestParamInfo<ConflictCase> &tp) {
                             return std::string(tp.param.label);
                         });

}  // namespace
}  // namespace sldaemon
