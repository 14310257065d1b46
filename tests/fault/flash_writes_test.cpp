// What a change costs the flash, from the record of every call on the
// configuration directory (crash_record.h): an accepted change writes its new
// file once (as many bytes as the file holds), renames it into place once and
// syncs the file and the directory once each; a refused one writes at most
// the bytes before the block it conflicts with into the temporary file,
// never touches the configuration file, and leaves no temporary file.
#include <cstdio>
#include <string>
#include <vector>

#include "crash_record.h"
#include "module_fixture.h"
#include "writer_requests.h"

namespace sltest {
namespace {

using crash::Op;
using crash::Record;

struct Change {
    const char *label;
    int32_t (*run)(FakeFramework &);
    // Refused for a conflict with the block of this rule (0: accepted; -1:
    // refused for a value, before any block is read).
    int conflictWith = 0;
};

void PrintTo(const Change &c, std::ostream *os) { *os << c.label; }

int32_t changeOf(FakeFramework &f, void (*fill)(ObjList &)) {
    Request q;
    q.r.opFlags = SL_OP_MODIFY;
    fill(q.list);
    return q.send(f);
}

const Change kChanges[] = {
    {"startup", startup},
    {"add", [](FakeFramework &f) { return changeOf(f, addRule8); }},
    {"modify", [](FakeFramework &f) { return changeOf(f, modifyRule4); }},
    {"delete", [](FakeFramework &f) { return changeOf(f, [](ObjList &l) { l.add(path(2), OBJ_OP_DEL); }); }},
    {"live add", [](FakeFramework &f) { return liveLog(f, "9", "Add"); }},
    {"live del", [](FakeFramework &f) { return liveLog(f, "5", "Del"); }},
    {"refused: rule 4's address and port again",
     [](FakeFramework &f) {
         return changeOf(f, [](ObjList &l) {
             l.add(path(8), OBJ_OP_ADD, {{8, "user"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "err"}},
                   {"Source", "Destination", "RemoteHost", "RemotePort", "Level"});
         });
     },
     4},
    {"refused: a level no rule may have",
     [](FakeFramework &f) {
         return changeOf(f, [](ObjList &l) { l.add(path(4), OBJ_OP_MODIFY, {{12, "loud"}}, {"Level"}); });
     },
     -1},
};

class FlashWrites : public ModuleTest, public ::testing::WithParamInterface<Change> {
protected:
    FlashWrites() {
        storeRules(framework);
        makeDirs(scratch.path("/proc"));
        makeDirs(dirOf(scratch.confPath()));
    }
    static std::string dirOf(const std::string &p) { return p.substr(0, p.rfind('/')); }
    static std::string nameOf(const std::string &p) { return p.substr(p.rfind('/') + 1); }

    std::string old = fixture("base.conf") + fixture("rule2_console.block") + fixture("web_2_5.block") +
                      fixture("rule4_remote.block") + fixture("rule7_telnet.block");
};

TEST_P(FlashWrites, AChangeWritesItsFileOnceAndARefusalNothingOfTheFile) {
    const Change &c = GetParam();
    setConf(old);
    crash::startRecording(dirOf(scratch.confPath()));
    const int32_t status = c.run(framework);
    std::vector<crash::InitialFile> initial;
    const std::vector<Record> records = crash::stopRecording(&initial);

    const std::string confName = nameOf(scratch.confPath());
    const std::string tmpName = nameOf(scratch.tmpConfPath());
    int confInode = -1;
    for (const crash::InitialFile &f : initial) {
        if (f.name == confName) confInode = f.inode;
    }
    ASSERT_NE(confInode, -1);
    size_t written = 0, renames = 0, fileSyncs = 0, dirSyncs = 0, onConf = 0;
    int made = -2;  // the temporary file's inode
    std::string calls;
    for (const Record &r : records) {
        calls += std::string(crash::opName(r.op)) + (r.name.empty() ? "" : " " + r.name) +
                 (r.bytes.empty() ? "" : " (" + std::to_string(r.bytes.size()) + " bytes)") + "; ";
        if (r.op == Op::Write) written += r.bytes.size();
        if (r.op == Op::FileSync) ++fileSyncs;
        if (r.op == Op::DirSync) ++dirSyncs;
        if (r.op == Op::Create && r.name == tmpName) made = r.inode;
        if (r.op == Op::Rename) {
            ++renames;
            EXPECT_EQ(r.name, tmpName);
            EXPECT_EQ(r.to, confName);
        }
        // The old file itself is only ever replaced, never written or synced.
        if (r.inode == confInode && r.op != Op::Rename) ++onConf;
    }
    SCOPED_TRACE(calls);
    EXPECT_EQ(onConf, 0u);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));

    if (c.conflictWith == 0) {
        ASSERT_TRUE(status == SL_OK || status == kNoStatus) << status;
        EXPECT_NE(conf(), old);
        EXPECT_EQ(written, conf().size());
        EXPECT_EQ(renames, 1u);
        EXPECT_EQ(fileSyncs, 1u);
        EXPECT_EQ(dirSyncs, 1u);
        for (const Record &r : records) {
            if (r.op == Op::FileSync || r.op == Op::Write) {
                EXPECT_EQ(r.inode, made);
            }
        }
        return;
    }
    EXPECT_NE(status, SL_OK);
    EXPECT_EQ(conf(), old);
    EXPECT_EQ(renames, 0u);
    EXPECT_EQ(fileSyncs, 0u);
    EXPECT_EQ(dirSyncs, 0u);
    size_t before = 0;
    if (c.conflictWith > 0) {
        before = old.find("#>>" + std::to_string(c.conflictWith) + ">>");
        ASSERT_NE(before, std::string::npos);
    }
    EXPECT_LE(written, before);
    printf("flash: %s: %zu bytes written to the temporary file, of the %zu before the conflicting block, "
           "in a file of %zu\n",
           c.label, written, before, old.size());
    RecordProperty("bytes_written", static_cast<int>(written));
}

INSTANTIATE_TEST_SUITE_P(Changes, FlashWrites, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change> &tp) { return testNameOf(tp.param.label); });

}  // namespace
}  // namespace sltest
