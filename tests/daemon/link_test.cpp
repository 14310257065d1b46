// The table of links, mounts and targets that are no file, on the real daemon:
// a refused request names the field (and the other rule where there is one)
// and leaves the file as it was; an accepted one is reloaded and each rule's
// file gets a message once. Startup from the same rules stored leaves the
// refused rule out and the daemon starts on the others and delivers.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "daemon_env.h"
#include "files.h"
#include "link_cases.h"
#include "stock_daemon.h"

namespace sldaemon {
namespace {

using sltest::FakeFramework;
using sltest::LinkCase;
using sltest::PathNode;
using sltest::PathRule;
using sltest::StoredParam;

std::vector<StoredParam> ruleValues(const std::string &location, const std::string &name) {
    return {{5, name}, {14, location}, {8, "user"}, {9, "file"}, {12, "info"}};
}

class DaemonLinks : public ::testing::TestWithParam<LinkCase> {
protected:
    void SetUp() override {
        REQUIRE_SANDBOX();
        for (const PathNode &n : GetParam().nodes) place(n);
    }
    void TearDown() override {
        module.stop();
        reapChildren();
        for (auto &r : readers_) close(r.second);
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    }

    // The daemon's own configuration directory and sources are the sandbox's real ones.
    std::string at(const char *text) const { return sltest::placed(text, base_, "/opt/brevok/etc", ""); }

    void place(const PathNode &n) {
        const std::string path = at(n.path);
        const std::string dir = path.substr(0, path.rfind('/'));
        if (n.kind != PathNode::Bind) sltest::makeDirs(n.kind == PathNode::Dir ? path : dir);
        switch (n.kind) {
            case PathNode::Dir:
                break;
            case PathNode::Link:
                ASSERT_EQ(symlink(at(n.target).c_str(), path.c_str()), 0) << path << ": " << strerror(errno);
                break;
            case PathNode::Bind:
                ASSERT_EQ(mount(at(n.target).c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0)
                    << "bind " << at(n.target) << " over " << path << ": " << strerror(errno);
                mounts_.push_back(path);
                break;
            case PathNode::Socket:
                sltest::makeSocketFile(path);
                break;
            case PathNode::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
                // A reader from the start: the daemon's open for writing never waits.
                readers_[path] = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(readers_[path], 0) << path;
                break;
            case PathNode::File:
                sltest::writeFile(path, "");
                break;
        }
    }

    void store(const PathRule &r, const std::string &name) {
        module.db.addInstance(FakeFramework::instancePath(r.instance), ruleValues(at(r.location), name));
    }
    void startOn(const std::vector<PathRule> &rules) {
        for (const PathRule &r : rules) store(r, r.name);
        // Startup from no rule writes no file: a console rule gives the daemon one.
        if (rules.empty()) module.db.addInstance(FakeFramework::instancePath(9), {{8, "user"}, {9, "console"}, {12, "info"}});
        const size_t before = countOf(daemonLog(), stockdaemon::kStartedText);
        ASSERT_EQ(module.startup(), 0);
        ASSERT_TRUE(waitFor([&] { return countOf(daemonLog(), stockdaemon::kStartedText) > before; })) << daemonLog();
        ASSERT_TRUE(waitFor(daemonAccepting)) << daemonLog();
    }

    // What the file (or FIFO) at path has received so far.
    std::string received(const std::string &path) {
        const auto reader = readers_.find(path);
        if (reader == readers_.end()) return contents(path);
        char buf[4096];
        for (;;) {
            const ssize_t n = read(reader->second, buf, sizeof buf);
            if (n <= 0) break;
            fifoBytes_[path].append(buf, static_cast<size_t>(n));
        }
        return fifoBytes_[path];
    }

    // One message, and each of these rules' files gets it once.
    void expectEachDeliversOnce(const std::vector<PathRule> &rules) {
        // The daemon makes no directory: one that a rule named before it
        // existed is made now, and the daemon reopens its files.
        bool made = false;
        for (const PathRule &r : rules) {
            if (sltest::fileExists(at(r.location))) continue;
            sltest::makeDirs(at(r.location));
            made = true;
        }
        if (made) {
            std::string said;
            const std::string control = std::string(stockdaemon::kDefaultRunDir) + "/syslog-ng.ctl";
            ASSERT_EQ(runProgram({"syslog-ng-ctl", "reload", "-c", control}, &said), 0) << said << daemonLog();
        }
        const std::string token = "linktok" + std::to_string(getpid()) + "z";
        sendUser("err", "links", token);
        for (const PathRule &r : rules) {
            const std::string path = at(r.location) + "/" + r.name;
            EXPECT_TRUE(waitFor([&] { return countOf(received(path), token) >= 1; })) << path << "\n" << daemonLog();
            EXPECT_EQ(countOf(received(path), token), 1u) << path;
        }
    }

    std::string base_ = workDir() + "/links";
    Module module;
    std::vector<std::string> mounts_;
    std::map<std::string, int> readers_;
    std::map<std::string, std::string> fifoBytes_;
};

TEST_P(DaemonLinks, ARequestIsJudgedByWhereThePathLeads) {
    const LinkCase &c = GetParam();
    sltest::makeDirs(base_);
    startOn(c.stored);
    const std::string before = contents("/opt/brevok/etc/syslog-ng.conf");
    sltest::ObjList list;
    for (const PathRule &r : c.request) {
        const std::vector<StoredParam> values =
            r.nameOnly ? std::vector<StoredParam>{{5, r.name}} : ruleValues(at(r.location), r.name);
        std::vector<std::string> names;
        for (const StoredParam &v : values) names.push_back(sltest::paramNameOf(v.id));
        list.add(FakeFramework::instancePath(r.instance), r.nameOnly ? OBJ_OP_MODIFY : OBJ_OP_ADD, values, names);
    }
    const size_t reloads = reloadsFinished();
    const int32_t status = module.change(list);
    if (c.refused != 0) {
        EXPECT_EQ(status, SL_ERR_INVALID_VALUE);
        for (const auto &object : sltest::namedContents(list.head())) {
            ASSERT_EQ(object.second.size(), 1u) << object.first;
            EXPECT_EQ(std::get<0>(object.second[0]), sltest::paramNameOf(c.paramId));
            EXPECT_EQ(std::get<1>(object.second[0]), c.message);
        }
        EXPECT_EQ(contents("/opt/brevok/etc/syslog-ng.conf"), before);
        expectEachDeliversOnce(c.stored);
        return;
    }
    ASSERT_EQ(status, SL_OK);
    ASSERT_TRUE(waitFor([&] { return reloadsFinished() > reloads; })) << daemonLog();
    std::vector<PathRule> all = c.stored;
    all.insert(all.end(), c.request.begin(), c.request.end());
    expectEachDeliversOnce(all);
}

TEST_P(DaemonLinks, StartupLeavesTheRefusedRuleOutAndTheDaemonRunsTheOthers) {
    const LinkCase &c = GetParam();
    sltest::makeDirs(base_);
    std::vector<PathRule> written;
    for (const PathRule &r : sltest::storedForStartup(c)) {
        store(r, r.name);
        if (r.instance != c.refused) written.push_back(r);
    }
    const size_t before = countOf(daemonLog(), stockdaemon::kStartedText);
    ASSERT_EQ(module.startup(), 0);
    ASSERT_TRUE(waitFor([&] { return countOf(daemonLog(), stockdaemon::kStartedText) > before; })) << daemonLog();
    ASSERT_TRUE(waitFor(daemonAccepting)) << daemonLog();
    const std::string conf = contents("/opt/brevok/etc/syslog-ng.conf");
    if (c.refused != 0) {
        EXPECT_EQ(conf.find("#>>" + std::to_string(c.refused) + ">>"), std::string::npos) << conf;
    }
    expectEachDeliversOnce(written);
}

INSTANTIATE_TEST_SUITE_P(Links, DaemonLinks, ::testing::ValuesIn(sltest::linkCases()),
                         [](const ::testing::TestParamInfo<LinkCase> &tp) { return std::string(tp.param.label); });

}  // namespace
}  // namespace sldaemon
