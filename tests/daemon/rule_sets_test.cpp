// Random sets of rules with deliberate collisions, fed to the module by single
// adds, by changes of existing rules, stored before a startup, and in one
// request (refused whole, then the rules left taken whole): each time
// the module refuses exactly the rules that collide with an earlier accepted
// one or hold a value no rule may have, and the daemon starts on the file it
// wrote. Prints, per kind of collision, how many rules were accepted and
// refused.
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <regex>

#include "daemon_env.h"
#include "own_daemon.h"
#include "rule_sets.h"

namespace sldaemon {
namespace {

using sltest::Collision;
using sltest::FakeFramework;
using sltest::SetRule;

constexpr char kConf[] = "/opt/brevok/etc/syslog-ng.conf";

std::string startMarker(int n) { return "#>>" + std::to_string(n) + ">>\n"; }

// The daemon's verdict on the module's file, as the stand-in reads it: it
// starts (no two destinations share a state name), and no file path holds
// "../" or "/..", which it would never open.
void expectDaemonRuns(const std::string &label) {
    const std::string file = contents(kConf);
    static const std::regex kFilePath(R"(file\("([^"]*)\")");
    for (std::sregex_iterator it(file.begin(), file.end(), kFilePath), end; it != end; ++it) {
        const std::string path = (*it)[1].str();
        EXPECT_TRUE(path.find("../") == std::string::npos && path.find("/..") == std::string::npos)
            << label << ": spurious path " << path;
    }
    std::string said;
    EXPECT_TRUE(daemonRunsOn(stockdaemon::adapt(file), &said)) << label << ": the daemon refused the file\n"
                                                                << said << "\n" << file;
}

struct Tally {
    std::map<Collision, std::pair<int, int>> counts;  // accepted, refused
    void add(Collision c, bool accepted) {
        auto &entry = counts[c];
        (accepted ? entry.first : entry.second) += 1;
    }
    void print(std::ostream &out) const {
        for (const auto &[c, n] : counts) {
            out << "  " << sltest::collisionName(c) << ": " << n.first << " accepted, " << n.second << " refused\n";
        }
    }
};

class RuleSets : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        useInertDaemon();
    }
    void TearDown() override { unlink(kConf); }

    // The module's answers, one per rule in the set's order.
    std::vector<bool> bySingleAdds(const std::vector<SetRule> &rules) {
        Module module;
        unlink(kConf);
        std::vector<bool> accepted;
        for (const SetRule &r : rules) {
            sltest::ObjList list;
            list.add(FakeFramework::instancePath(r.instance), OBJ_OP_ADD, r.params);
            accepted.push_back(module.change(list) == SL_OK);
        }
        return accepted;
    }
    std::vector<bool> byChanges(const std::vector<SetRule> &rules) {
        Module module;
        for (const SetRule &r : rules) {
            module.db.addInstance(FakeFramework::instancePath(r.instance), {{8, "user"}, {9, "telnet"}, {12, "warn"}});
        }
        EXPECT_EQ(module.startup(), 0);
        std::vector<bool> accepted;
        for (const SetRule &r : rules) {
            sltest::ObjList list;
            list.add(FakeFramework::instancePath(r.instance), OBJ_OP_MODIFY, r.params);
            accepted.push_back(module.change(list) == SL_OK);
        }
        return accepted;
    }
    // One request holding every rule: taken whole, or, when any rule must be
    // refused, refused whole (the file byte for byte as it was); then one
    // request holding the rules that are left, taken whole.
    std::vector<bool> byOneRequest(const std::vector<SetRule> &rules) {
        Module module;
        unlink(kConf);
        const std::vector<bool> expected = sltest::expectedAccepted(rules);
        const auto request = [&](bool onlyExpected) {
            sltest::ObjList list;
            for (size_t i = 0; i < rules.size(); ++i) {
                if (onlyExpected && !expected[i]) continue;
                list.add(FakeFramework::instancePath(rules[i].instance), OBJ_OP_ADD, rules[i].params);
            }
            return module.change(list);
        };
        const bool all = std::find(expected.begin(), expected.end(), false) == expected.end();
        const int32_t status = request(false);
        EXPECT_EQ(status == SL_OK, all) << "status " << status;
        if (!all) {
            EXPECT_FALSE(sltest::fileExists(kConf)) << "a refused request wrote\n" << contents(kConf);
            EXPECT_EQ(request(true), SL_OK) << "the rules left, in one request";
        }
        const std::string file = contents(kConf);
        std::vector<bool> accepted;
        for (const SetRule &r : rules) accepted.push_back(file.find(startMarker(r.instance)) != std::string::npos);
        return accepted;
    }
    std::vector<bool> byStartup(const std::vector<SetRule> &rules) {
        Module module;
        for (const SetRule &r : rules) module.db.addInstance(FakeFramework::instancePath(r.instance), r.params);
        EXPECT_EQ(module.startup(), 0);
        const std::string file = contents(kConf);
        std::vector<bool> accepted;
        for (const SetRule &r : rules) accepted.push_back(file.find(startMarker(r.instance)) != std::string::npos);
        return accepted;
    }

    void runSets(uint32_t firstSeed, int sets) {
        Tally tally;
        size_t rulesFed = 0;
        for (uint32_t seed = firstSeed; seed < firstSeed + static_cast<uint32_t>(sets); ++seed) {
            const std::vector<SetRule> rules = sltest::randomRuleSet(seed);
            const std::vector<bool> expected = sltest::expectedAccepted(rules);
            const std::pair<const char *, std::vector<bool> (RuleSets::*)(const std::vector<SetRule> &)> ways[] = {
                {"single adds", &RuleSets::bySingleAdds},
                {"changes", &RuleSets::byChanges},
                {"stored, then startup", &RuleSets::byStartup},
                {"one request", &RuleSets::byOneRequest},
            };
            for (const auto &[way, feed] : ways) {
                const std::string label = "seed " + std::to_string(seed) + ", " + way;
                SCOPED_TRACE(label);
                const std::vector<bool> accepted = (this->*feed)(rules);
                for (size_t i = 0; i < rules.size(); ++i) {
                    EXPECT_EQ(accepted[i], expected[i]) << "rule " << rules[i].instance << " ("
                                                        << sltest::collisionName(rules[i].collision) << ")";
                    if (rules[i].collision == Collision::None) {
                        EXPECT_TRUE(accepted[i]) << "refused without a collision";
                    }
                    tally.add(rules[i].collision, accepted[i]);
                }
                rulesFed += rules.size();
                expectDaemonRuns(label);
            }
        }
        std::cout << sets << " sets, " << rulesFed << " rules fed:\n";
        tally.print(std::cout);
    }
};

// The seeded sets of the test command; SL_RULE_SETS asks for more.
TEST_F(RuleSets, RandomSetsGiveFilesTheDaemonRuns) {
    const char *more = std::getenv("SL_RULE_SETS");
    runSets(1, more != nullptr ? std::atoi(more) : 4);
}

}  // namespace
}  // namespace sldaemon
