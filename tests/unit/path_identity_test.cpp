// A destination judged by what it is on the device: for each case of the
// table, a request is refused on the right parameter with the right message,
// or taken; and startup from the same rules stored leaves the refused rule
// out, logged once, and writes the others. In a scratch root, where the
// daemon's own sources have stand-ins.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "link_cases.h"
#include "module_fixture.h"
#include "sl_path_facts.h"

namespace sltest {
namespace {

using Param = NamedParam;
using ErrorObject = NamedObject;

std::string instance(int n) { return FakeFramework::instancePath(n); }
std::string marker(int n) { return "#>>" + std::to_string(n) + ">>\n"; }

std::vector<StoredParam> ruleValues(const std::string &location, const std::string &name) {
    return {{5, name}, {14, location}, {8, "user"}, {9, "file"}, {12, "info"}};
}

class PathIdentity : public ModuleTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override {
        // The stand-ins of the daemon's own sources that the module compares with.
        makeDirs(scratch.path("/dev"));
        makeDirs(scratch.path("/proc"));
        makeSocketFile(scratch.path("/dev/log"));
        writeFile(scratch.path("/proc/kmsg"), "");
        makeDirs(base());
        for (const PathNode &n : GetParam().nodes) place(n);
    }

    std::string base() const { return scratch.root() + "/logs"; }
    std::string at(const char *text) const { return placed(text, base(), scratch.etcDir(), scratch.root()); }

    void place(const PathNode &n) {
        const std::string path = at(n.path);
        const std::string dir = path.substr(0, path.rfind('/'));
        switch (n.kind) {
            case PathNode::Dir:
                makeDirs(path);
                break;
            case PathNode::Link:
                makeDirs(dir);
                ASSERT_EQ(symlink(at(n.target).c_str(), path.c_str()), 0) << path;
                break;
            case PathNode::Socket:
                makeDirs(dir);
                makeSocketFile(path);
                break;
            case PathNode::Fifo:
                makeDirs(dir);
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
                break;
            case PathNode::File:
                makeDirs(dir);
                writeFile(path, "");
                break;
            case PathNode::Bind:
                FAIL() << "no bind mount in a unit test";
        }
    }

    void store(const PathRule &r) {
        framework.addInstance(instance(r.instance), ruleValues(at(r.location), r.name));
    }

    static int32_t startup(const FakeFramework &db) {
        SlRequest request{};
        request.opFlags = SL_OP_INIT;
        sl_syslogng_handler(db.table(), &request);
        return request.status;
    }
};

TEST_P(PathIdentity, ARequestIsJudgedByWhereThePathLeads) {
    const LinkCase &c = GetParam();
    for (const PathRule &r : c.stored) store(r);
    // Startup from no rules writes no file: the request starts on the base section.
    if (c.stored.empty()) setConf(fixture("base.conf"));
    ASSERT_EQ(startup(framework), 0);
    for (const PathRule &r : c.stored) ASSERT_NE(conf().find(marker(r.instance)), std::string::npos) << conf();
    ASSERT_TRUE(log.syslog().empty());
    const std::string before = conf();
    kelto().reset();

    ObjList list;
    for (const PathRule &r : c.request) {
        const std::vector<StoredParam> values =
            r.nameOnly ? std::vector<StoredParam>{{5, r.name}} : ruleValues(at(r.location), r.name);
        std::vector<std::string> names;
        for (const StoredParam &v : values) names.push_back(paramNameOf(v.id));
        list.add(instance(r.instance), r.nameOnly ? OBJ_OP_MODIFY : OBJ_OP_ADD, values, names);
    }
    SlRequest request{};
    request.opFlags = SL_OP_MODIFY;
    request.objList = list.head();
    sl_syslogng_handler(framework.table(), &request);

    if (c.refused == 0) {
        EXPECT_EQ(request.status, SL_OK);
        for (const PathRule &r : c.request) EXPECT_NE(conf().find(marker(r.instance)), std::string::npos) << conf();
        EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
        return;
    }
    EXPECT_EQ(request.status, SL_ERR_INVALID_VALUE);
    // The error list names every object of the request, each with the error.
    std::vector<ErrorObject> expected;
    for (const PathRule &r : c.request) {
        expected.push_back({instance(r.instance), {Param{paramNameOf(c.paramId), c.message, 0xFF20}}});
    }
    EXPECT_EQ(namedContents(list.head()), expected);
    EXPECT_EQ(conf(), before);
    EXPECT_TRUE(kelto().calls.empty());
}

TEST_P(PathIdentity, StartupLeavesTheRefusedRuleOutAndWritesTheOthers) {
    const LinkCase &c = GetParam();
    const std::vector<PathRule> rules = storedForStartup(c);
    for (const PathRule &r : rules) store(r);

    EXPECT_EQ(startup(framework), 0);
    for (const PathRule &r : rules) {
        const bool written = conf().find(marker(r.instance)) != std::string::npos;
        EXPECT_EQ(written, r.instance != c.refused) << r.instance << "\n" << conf();
    }
    if (c.refused == 0) {
        EXPECT_TRUE(log.syslog().empty());
    } else {
        ASSERT_EQ(log.syslog().size(), 1u);
        EXPECT_NE(log.syslog()[0].text.find("Rule " + std::to_string(c.refused) + " not written"), std::string::npos)
            << log.syslog()[0].text;
    }
    EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root());
}

// One request's lookups share what their walks learned: the module's own
// directory and the directories found clear of it. Whatever came before, a
// location that reaches that directory or lies below it is found so, through
// a link or not, and one that does not is not.
class PathWalk : public ModuleTest {};

TEST_F(PathWalk, WhatEarlierWalksLearnedNeverHidesTheConfigurationDirectory) {
    const std::string logs = scratch.root() + "/logs";
    makeDirs(logs + "/app/deep");
    makeDirs(scratch.etcDir() + "/sub");
    ASSERT_EQ(symlink((scratch.etcDir() + "/sub").c_str(), (logs + "/sublink").c_str()), 0);
    ASSERT_EQ(symlink(scratch.etcDir().c_str(), (logs + "/app/cfglink").c_str()), 0);
    struct Step {
        std::string path;
        bool reserved;
    };
    const Step steps[] = {
        {logs + "/app/c.log", false},
        {scratch.etcDir() + "/sub/c.log", true},
        {logs + "/sublink/c.log", true},
        {logs + "/app/deep/c.log", false},
        {logs + "/app/cfglink/c.log", true},
        {logs + "/app/cfglink/sub/c.log", true},
        {logs + "/c.log", false},
    };
    sl::PathCache cache;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.path);
        sl::PathFacts facts;
        sl::lookUpPath(step.path.c_str(), facts, &cache);
        EXPECT_TRUE(facts.reached);
        EXPECT_EQ(facts.reserved, step.reserved);
        sl::PathFacts alone;
        sl::lookUpPath(step.path.c_str(), alone);
        EXPECT_EQ(alone.reserved, step.reserved);
    }
    EXPECT_GT(cache.clearCount, 0u);  // the walks did learn
}

// A directory read once for its rules still tells, name by name, what in it
// is not a plain file, and the daemon's own sources where they are: the
// kernel's log is a plain file to its directory's listing.
TEST_F(PathWalk, ADirectoryReadOnceStillTellsWhatIsNotAPlainFile) {
    const std::string logs = scratch.root() + "/logs";
    makeDirs(logs + "/d.log");
    makeDirs(scratch.path("/proc"));
    makeDirs(scratch.path("/dev"));
    makeSocketFile(scratch.path("/dev/log"));
    writeFile(scratch.path("/proc/kmsg"), "");
    writeFile(logs + "/a.log", "");
    makeSocketFile(logs + "/s.sock");
    ASSERT_EQ(symlink((logs + "/d.log").c_str(), (logs + "/l.log").c_str()), 0);
    enum What { Plain, Dir, Sock, Source };
    struct Step {
        std::string path;
        What what;
    };
    const Step steps[] = {
        {logs + "/a.log", Plain},           {logs + "/b.log", Plain},
        {logs + "/d.log", Dir},             {logs + "/s.sock", Sock},
        {logs + "/l.log", Dir},             {logs + "/a.log", Plain},
        {scratch.path("/proc/x.log"), Plain}, {scratch.path("/proc/kmsg"), Source},
        {scratch.path("/dev/x.log"), Plain},  {scratch.path("/dev/log"), Source},
    };
    sl::PathCache cache;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.path);
        sl::PathFacts facts;
        sl::lookUpPath(step.path.c_str(), facts, &cache);
        const What what = sl::isOwnSource(facts)         ? Source
                          : facts.mode == S_IFDIR  ? Dir
                          : facts.mode == S_IFSOCK ? Sock
                                                   : Plain;
        EXPECT_EQ(what, step.what);
        if (step.path.rfind(logs, 0) == 0 && step.path != steps[0].path) {
            EXPECT_EQ(cache.namesState, sl::PathCache::Names::Read);  // the listing was used
        }
    }
}

std::vector<LinkCase> withoutMounts() {
    std::vector<LinkCase> out;
    for (const LinkCase &c : linkCases()) {
        bool mounts = false;
        for (const PathNode &n : c.nodes) mounts |= n.kind == PathNode::Bind;
        if (!mounts) out.push_back(c);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Links, PathIdentity, ::testing::ValuesIn(withoutMounts()),
                         [](const ::testing::TestParamInfo<LinkCase> &tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace sltest
