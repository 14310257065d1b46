// Every writer's calls on the configuration directory are recorded, and every
// state that a power cut may leave is built from the record under two models
// of storage (crash_states.h): cut before the writer returned, the file is
// the old bytes or the new ones; cut after, only the new; mode and owner are
// the old file's; what stands at the temporary path the next writer removes.
// Each writer's record without its file's fsync, and without the directory's,
// shows which model needs which.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "crash_record.h"
#include "crash_states.h"
#include "writer_requests.h"
#include "module_fixture.h"
#include "rules.h"
#include "stored_rules.h"

namespace sltest {
namespace {

using crash::CrashState;
using crash::Entry;
using crash::History;
using crash::Model;
using crash::Op;
using crash::Record;

struct Writer {
    const char *label;
    int32_t (*run)(FakeFramework &);
    bool oldFile = true;       // a file stands at the path before
    bool staleTemporary = false;  // and a cut left a temporary file
};

void PrintTo(const Writer &w, std::ostream *os) { *os << w.label; }

const Writer kWriters[] = {
    {"startup", startup},
    {"startup without a file", startup, false},
    {"add",
     [](FakeFramework &f) {
         Request q;
         q.r.opFlags = SL_OP_MODIFY;
         addRule8(q.list);
         return q.send(f);
     }},
    {"modify",
     [](FakeFramework &f) {
         Request q;
         q.r.opFlags = SL_OP_MODIFY;
         modifyRule4(q.list);
         return q.send(f);
     }},
    {"delete",
     [](FakeFramework &f) {
         Request q;
         q.r.opFlags = SL_OP_MODIFY;
         q.list.add(path(2), OBJ_OP_DEL);
         return q.send(f);
     }},
    {"live add", [](FakeFramework &f) { return liveLog(f, "9", "Add"); }},
    {"live del", [](FakeFramework &f) { return liveLog(f, "5", "Del"); }},
    {"live add over a stale temporary file", [](FakeFramework &f) { return liveLog(f, "9", "Add"); }, true, true},
    {"setConf", [](FakeFramework &) { return sl_syslogng_setConf(); }},
    {"addInstanceConf",
     [](FakeFramework &) {
         SlLogRule rule = makeRule(SL_SRC_USER, 3, 4);
         setText(rule.remoteIp, "192.0.2.77");
         rule.remotePort = 1514;
         return sl_syslogng_addInstanceConf(&rule, 9, 0);
     }},
    {"removeInstanceConf",
     [](FakeFramework &) {
         const SlLogRule rule = makeRule(SL_SRC_BOTH, 1, 1);
         return sl_syslogng_removeInstanceConf(&rule, 2, 0);
     }},
    {"multi-object request",
     [](FakeFramework &f) {
         Request q;
         q.r.opFlags = SL_OP_MODIFY;
         addRule8(q.list);
         modifyRule4(q.list);
         q.list.add(path(2), OBJ_OP_DEL);
         return q.send(f);
     }},
};

std::string baseName(const std::string &p) { return p.substr(p.rfind('/') + 1); }
std::string dirName(const std::string &p) { return p.substr(0, p.rfind('/')); }

// What every state must show.
struct Expected {
    std::vector<History::Version> versions;  // the old file first, the new one last
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

class CrashStates : public ModuleTest, public ::testing::WithParamInterface<Writer> {
protected:
    CrashStates() {
        storeRules(framework);
        makeDirs(scratch.path("/proc"));  // no daemon runs: startup starts one
        makeDirs(dirName(scratch.confPath()));
    }

    // The directory as the writer finds it.
    void prepare() {
        unlink(scratch.confPath().c_str());
        unlink(scratch.tmpConfPath().c_str());
        if (GetParam().oldFile) {
            setConf(old);
            if (geteuid() == 0) {
                EXPECT_EQ(chown(scratch.confPath().c_str(), kOwner, kOwner), 0);
            }
            EXPECT_EQ(chmod(scratch.confPath().c_str(), kMode), 0);
        }
        if (GetParam().staleTemporary) {
            writeFile(scratch.tmpConfPath(), old.substr(0, old.size() / 2));
            EXPECT_EQ(chmod(scratch.tmpConfPath().c_str(), 0600), 0);
        }
    }

    // Why the state breaks the promise; empty when it keeps it.
    std::string problem(const History &h, const CrashState &s, const Expected &want) const {
        const Entry *file = s.find(confName);
        bool allowed = false;
        const size_t from = s.returned ? want.versions.size() - 1 : 0;
        for (size_t v = from; v < want.versions.size(); ++v) {
            const History::Version &version = want.versions[v];
            if (file == nullptr ? !version.present : version.present && h.holds(*file, version.bytes)) allowed = true;
        }
        std::string why;
        if (!allowed) {
            why = file == nullptr ? "no file" : "the file holds " + std::to_string(file->length) + " bytes, neither version";
        } else if (file != nullptr && (file->mode != want.mode || file->uid != want.uid || file->gid != want.gid)) {
            char text[96];
            snprintf(text, sizeof text, "mode %o owner %u:%u", static_cast<unsigned>(file->mode),
                     static_cast<unsigned>(file->uid), static_cast<unsigned>(file->gid));
            why = text;
        }
        const Entry *tmp = s.find(tmpName);
        if (why.empty() && tmp != nullptr && file != nullptr && tmp->inode == file->inode) {
            why = "the temporary path names the file itself";
        }
        if (why.empty()) return why;
        std::string after = s.cut == 0 ? "before the first call" : std::string("after ") + crash::opName(h.records()[s.cut - 1].op);
        return why + " (cut " + std::to_string(s.cut) + ", " + after + (s.returned ? ", answered" : "") + ")";
    }

    struct Count {
        size_t states = 0;
        size_t failed = 0;
        std::string first;
        std::vector<CrashState> withTemporary;  // one of each kind found
    };

    // every: every file at every length; else the temporary file's in three
    // (which is enough for a mutation to show).
    Count check(const History &h, Model model, const Expected &want, bool every) const {
        Count c;
        std::map<std::string, bool> kinds;
        c.states = crash::forEachCrashState(h, model, every ? "" : confName, [&](const CrashState &s) {
            const std::string why = problem(h, s, want);
            if (!why.empty()) {
                if (c.failed++ == 0) c.first = why;
                return;
            }
            const Entry *tmp = s.find(tmpName);
            if (tmp == nullptr) return;
            const size_t full = h.data(tmp->inode).size();
            const std::string kind = std::to_string(tmp->length == 0 ? 0 : tmp->length == full ? 2 : 1) + "/" +
                                     std::to_string(tmp->mode) + "/" + std::to_string(tmp->uid) + "/" +
                                     std::to_string(s.find(confName) != nullptr);
            if (!kinds[kind]) {
                kinds[kind] = true;
                c.withTemporary.push_back(s);
            }
        });
        return c;
    }

    // The state written to the directory, then the next writer (a live-log
    // Add) run on it: it removes what stands at the temporary path.
    void nextWriterOn(const History &h, const CrashState &s) {
        unlink(scratch.confPath().c_str());
        unlink(scratch.tmpConfPath().c_str());
        for (const Entry &e : s.entries) {
            const std::string p = dirName(scratch.confPath()) + "/" + e.name;
            writeFile(p, h.bytes(e));
            ASSERT_EQ(chmod(p.c_str(), e.mode), 0);
            if (geteuid() == 0) {
                ASSERT_EQ(chown(p.c_str(), e.uid, e.gid), 0);
            }
        }
        liveLog(framework, "9", "Add");
        EXPECT_FALSE(fileExists(scratch.tmpConfPath())) << "state of cut " << s.cut;
        ASSERT_TRUE(fileExists(scratch.confPath()));
        EXPECT_NE(conf().find("#>>2_9_web>>"), std::string::npos) << "state of cut " << s.cut;
    }

    static constexpr mode_t kMode = 0640;
    static constexpr uid_t kOwner = 1234;
    const std::string confName = baseName(scratch.confPath());
    const std::string tmpName = baseName(scratch.tmpConfPath());
    std::string old = fixture("base.conf") + fixture("rule2_console.block") + fixture("web_2_5.block") +
                      fixture("rule4_remote.block") + fixture("rule7_telnet.block");
};

TEST_P(CrashStates, EveryCutLeavesTheOldOrTheNewFile) {
    const Writer &w = GetParam();
    prepare();
    struct stat before {};
    const bool hadFile = lstat(scratch.confPath().c_str(), &before) == 0;  // lstat: not a wrapped call
    ASSERT_EQ(hadFile, w.oldFile);

    crash::startRecording(dirName(scratch.confPath()));
    const int32_t status = w.run(framework);
    std::vector<crash::InitialFile> initial;
    std::vector<Record> records = crash::stopRecording(&initial);
    records.push_back(Record{Op::Return});
    EXPECT_TRUE(status == SL_OK || status == kNoStatus) << status;

    // The record is whole and matches what the writer left.
    std::string calls;
    size_t renames = 0;
    for (const Record &r : records) {
        calls += std::string(crash::opName(r.op)) + (r.name.empty() ? "" : " " + r.name) +
                 (r.to.empty() ? "" : " " + r.to) + (r.bytes.empty() ? "" : " (" + std::to_string(r.bytes.size()) + " bytes)") + "; ";
        EXPECT_NE(r.op, Op::Unmodeled) << r.name;
        if (r.op == Op::Rename && r.to == confName) ++renames;
    }
    SCOPED_TRACE(calls);
    const History history(records, initial);
    const CrashState last = history.final();
    const Entry *file = last.find(confName);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(history.bytes(*file), conf());
    struct stat now {};
    ASSERT_EQ(lstat(scratch.confPath().c_str(), &now), 0);
    EXPECT_EQ(file->mode, now.st_mode & 07777);
    EXPECT_EQ(file->uid, now.st_uid);
    EXPECT_EQ(file->gid, now.st_gid);
    EXPECT_EQ(last.find(tmpName) != nullptr, fileExists(scratch.tmpConfPath()));

    Expected want{history.versions(confName), w.oldFile ? kMode : mode_t{0644},
                  w.oldFile ? before.st_uid : geteuid(), w.oldFile ? before.st_gid : getegid()};
    ASSERT_GE(want.versions.size(), 2u) << "the writer changed nothing";
    EXPECT_EQ(want.versions.front().present, w.oldFile);
    if (w.oldFile) {
        EXPECT_EQ(want.versions.front().bytes, old);
    }
    EXPECT_EQ(want.versions.back().bytes, conf());
    // Every writer, a request of several objects too, goes from the old
    // file to the new one in one step.
    EXPECT_EQ(want.versions.size(), 2u);
    EXPECT_EQ(renames, 1u);
    for (size_t v = 1; v < want.versions.size(); ++v) EXPECT_TRUE(want.versions[v].present);

    const std::string fileSync = crash::opName(Op::FileSync);
    const std::string dirSync = crash::opName(Op::DirSync);
    for (const Model model : {Model::Posix, Model::Ext4Ordered}) {
        SCOPED_TRACE(crash::modelName(model));
        const Count c = check(history, model, want, true);
        EXPECT_EQ(c.failed, 0u) << c.first;
        EXPECT_GT(c.states, records.size());

        // Mutations: the same record without the file's fsync, and without
        // the directory's.
        const History noFileSync(crash::without(records, Op::FileSync), initial);
        const History noDirSync(crash::without(records, Op::DirSync), initial);
        const Count f = check(noFileSync, model, want, false);
        const Count d = check(noDirSync, model, want, false);
        printf("crash states: %-38s %-12s %7zu states, %zu failed, %zu file version(s) after the old; "
               "without the file's fsync %zu of %zu fail, without the directory's %zu of %zu\n",
               w.label, crash::modelName(model), c.states, c.failed, want.versions.size() - 1, f.failed, f.states,
               d.failed, d.states);
        // Nothing but the directory's fsync makes the rename durable: without
        // it a cut after the answer may find the old file, in both models.
        EXPECT_GT(d.failed, 0u);
        if (model == Model::Posix || !w.oldFile) {
            // Nothing else makes the data durable before the rename.
            EXPECT_GT(f.failed, 0u);
        } else {
            // ext4 flushes a file's data before its rename replaces another
            // file, and journals its mode and owner ahead of the rename.
            EXPECT_EQ(f.failed, 0u) << f.first;
        }

        // Whatever a cut left at the temporary path, the next writer removes.
        for (const CrashState &s : c.withTemporary) nextWriterOn(history, s);
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, CrashStates, ::testing::ValuesIn(kWriters),
                         [](const ::testing::TestParamInfo<Writer> &tp) { return testNameOf(tp.param.label); });

}  // namespace
}  // namespace sltest
