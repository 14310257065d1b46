// Random sets of 2 to 50 rules with deliberate collisions (tests/support's
// generator, seeded from the input), fed by single adds, by changes of
// existing rules, stored before a startup and in one request (refused whole,
// then the rules left taken whole): the module refuses exactly the
// rules that collide with an earlier accepted one or hold a value no rule may
// have, and every file it leaves is one the daemon reads and runs (no two
// destinations with one state name, no path it would not open).
#include <algorithm>
#include <cstring>

#include "files.h"
#include "fuzz_env.h"
#include "rule_sets.h"

namespace {

// One request holding the rules whose entry in which is true.
int32_t request(sltest::FakeFramework &framework, uint32_t operation, const std::vector<sltest::SetRule> &rules,
                const std::vector<bool> &which) {
    sltest::ObjList list;
    for (size_t i = 0; i < rules.size(); ++i) {
        if (!which[i]) continue;
        std::vector<std::string> names;
        for (const sltest::StoredParam &p : rules[i].params) names.push_back(slfuzz::paramName(p.id));
        list.add(sltest::FakeFramework::instancePath(rules[i].instance), operation, rules[i].params, names);
    }
    SlRequest message;
    memset(&message, 0, sizeof message);
    message.opFlags = SL_OP_MODIFY;
    message.objList = list.head();
    sl_syslogng_handler(framework.table(), &message);
    return message.status;
}

int32_t change(sltest::FakeFramework &framework, uint32_t operation, const sltest::SetRule &rule) {
    return request(framework, operation, {rule}, {true});
}

void expectVerdicts(const std::vector<sltest::SetRule> &rules, const std::vector<bool> &accepted, const char *way,
                    const std::string &file) {
    const std::vector<bool> expected = sltest::expectedAccepted(rules);
    for (size_t i = 0; i < rules.size(); ++i) {
        if (accepted[i] == expected[i]) continue;
        slfuzz::fail(std::string(way) + ": rule " + std::to_string(rules[i].instance) + " (" +
                         sltest::collisionName(rules[i].collision) + ") " + (accepted[i] ? "accepted" : "refused"),
                     file);
    }
    slfuzz::checkModuleFile(file);
    slfuzz::checkOneDestinationPerRule(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("rule_sets");
    uint32_t seed = 2166136261u;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619u;
    const std::vector<sltest::SetRule> rules = sltest::randomRuleSet(seed);

    {  // single adds, from no file at all
        env.reset();
        sltest::FakeFramework framework;
        std::vector<bool> accepted;
        for (const sltest::SetRule &r : rules) accepted.push_back(change(framework, OBJ_OP_ADD, r) == SL_OK);
        expectVerdicts(rules, accepted, "single adds", env.conf());
        env.sampleDaemonCheck();
    }
    {  // changes of stored telnet rules
        env.reset();
        sltest::FakeFramework framework;
        for (const sltest::SetRule &r : rules) {
            framework.addInstance(sltest::FakeFramework::instancePath(r.instance),
                                  {{8, "user"}, {9, "telnet"}, {12, "warn"}});
        }
        bool exists = false;
        env.startUp(framework, &exists);
        std::vector<bool> accepted;
        for (const sltest::SetRule &r : rules) accepted.push_back(change(framework, OBJ_OP_MODIFY, r) == SL_OK);
        expectVerdicts(rules, accepted, "changes", env.conf());
        env.sampleDaemonCheck();
    }
    {  // stored, then startup
        env.reset();
        sltest::FakeFramework framework;
        for (const sltest::SetRule &r : rules) framework.addInstance(sltest::FakeFramework::instancePath(r.instance), r.params);
        bool exists = false;
        const std::string file = env.startUp(framework, &exists);
        std::vector<bool> accepted;
        for (const sltest::SetRule &r : rules) {
            accepted.push_back(file.find("#>>" + std::to_string(r.instance) + ">>\n") != std::string::npos);
        }
        expectVerdicts(rules, accepted, "stored, then startup", file);
        env.sampleDaemonCheck();
    }
    {  // one request holding every rule: whole or not at all; then the rules left
        env.reset();
        sltest::FakeFramework framework;
        const std::vector<bool> expected = sltest::expectedAccepted(rules);
        const bool all = std::find(expected.begin(), expected.end(), false) == expected.end();
        const int32_t status = request(framework, OBJ_OP_ADD, rules, std::vector<bool>(rules.size(), true));
        bool exists = false;
        const std::string refused = env.conf(&exists);
        if ((status == SL_OK) != all) slfuzz::fail("one request: status " + std::to_string(status), refused);
        if (!all) {
            if (exists) slfuzz::fail("one request: a refused request wrote", refused);
            if (request(framework, OBJ_OP_ADD, rules, expected) != SL_OK) {
                slfuzz::fail("one request: the rules left were refused", env.conf());
            }
        }
        const std::string file = env.conf();
        std::vector<bool> accepted;
        for (const sltest::SetRule &r : rules) {
            accepted.push_back(file.find("#>>" + std::to_string(r.instance) + ">>\n") != std::string::npos);
        }
        expectVerdicts(rules, accepted, "one request", file);
        env.sampleDaemonCheck();
    }
    return 0;
}
