// Every file operation of every writer failed in turn, and every byte count
// cut short by a file size limit: after each fault the configuration file is
// exactly the old or exactly the new bytes with the old file's mode and owner,
// no temporary file is left, and the status says which.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fault_injection.h"
#include "file_size_limit.h"
#include "module_fixture.h"
#include "stored_rules.h"
#include "stream_capture.h"

namespace sltest {
namespace {


struct Scenario {
    const char *label;
    void (*request)(FakeFramework &, SlRequest &, ObjList &, NotifyParams &);
    bool reportsStatus;
    bool readsFile = true;
};

void PrintTo(const Scenario &s, std::ostream *os) { *os << s.label; }

std::string path(int n) { return FakeFramework::instancePath(n); }

// A live-log notification for rule 2 and one connection.
void liveLog(SlRequest &r, NotifyParams &p, const char *conn, const char *action) {
    r.opFlags = SL_OP_NOTIFY;
    r.notifyId = SL_NOTIFY_WEB_LOG;
    p.add("Objname", path(2));
    p.add("ConnInstance", conn);
    p.add("Action", action);
}

const Scenario kScenarios[] = {
    {"startup",
     [](FakeFramework &, SlRequest &r, ObjList &, NotifyParams &) { r.opFlags = SL_OP_INIT; },
     true, false},  // startup writes the whole file and reads none
    {"modify",
     [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
         r.opFlags = SL_OP_MODIFY;
         list.add(path(4), OBJ_OP_MODIFY, {{11, "1514"}, {13, "link <up>"}}, {"RemotePort", "FilterText"});
     },
     true},
    {"add",
     [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
         r.opFlags = SL_OP_MODIFY;
         list.add(path(8), OBJ_OP_ADD, kRule6, {"Name", "MaximumSize", "Source", "Destination", "Level", "Location"});
     },
     true},
    {"delete",
     [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
         r.opFlags = SL_OP_MODIFY;
         list.add(path(2), OBJ_OP_DEL);
     },
     true},
    // Several objects, one replacement: under every fault the file is the
    // old one or the one with every object's effect, never a part of them.
    {"change delete add",
     [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
         r.opFlags = SL_OP_MODIFY;
         list.add(path(2), OBJ_OP_DEL);
         list.add(path(4), OBJ_OP_MODIFY, {{12, "crit"}}, {"Level"});
         list.add(path(8), OBJ_OP_ADD, kRule6, {"Name", "MaximumSize", "Source", "Destination", "Level", "Location"});
         list.add(path(9), OBJ_OP_ADD, {{9, "telnet"}, {13, "x"}}, {"Destination", "FilterText"});
     },
     true},
    // Accepted only as a whole: rule 4's address goes to rule 9.
    {"address handed over",
     [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
         r.opFlags = SL_OP_MODIFY;
         list.add(path(9), OBJ_OP_ADD, {{9, "remote"}, {10, "192.0.2.10"}, {11, "514"}},
                  {"Destination", "RemoteHost", "RemotePort"});
         list.add(path(4), OBJ_OP_DEL);
     },
     true},
    {"live add",
     [](FakeFramework &, SlRequest &r, ObjList &, NotifyParams &p) { liveLog(r, p, "9", "Add"); },
     false},
    {"live del",
     [](FakeFramework &, SlRequest &r, ObjList &, NotifyParams &p) { liveLog(r, p, "5", "Del"); },
     false},
};

class SweepFixture : public ModuleTest {
protected:
    SweepFixture() {
        storeRules(framework);
        makeDirs(scratch.path("/proc"));  // no daemon runs: startup starts one
    }

    // One request on the old file, with an optional size limit while it runs;
    // the status it got, and the request's object list left in list.
    int32_t runRequest(const Scenario &scenario, ObjList &list, size_t sizeLimit = 0) {
        setConf(old);
        // Another owner where the test may give one (as root), so that the
        // new file's fchown has something to carry over.
        if (geteuid() == 0) {
            EXPECT_EQ(chown(scratch.confPath().c_str(), kOwner, kOwner), 0);
        }
        EXPECT_EQ(chmod(scratch.confPath().c_str(), kMode), 0);
        struct stat st {};
        EXPECT_EQ(lstat(scratch.confPath().c_str(), &st), 0);  // lstat: not a wrapped call
        oldUid = st.st_uid;
        oldGid = st.st_gid;
        std::unique_ptr<FileSizeLimit> limit;
        if (sizeLimit != 0) limit = std::make_unique<FileSizeLimit>(sizeLimit - 1);
        NotifyParams params;
        SlRequest request{};
        request.status = kNoStatus;
        request.objList = list.head();
        request.paramList = params.head();
        scenario.request(framework, request, list, params);
        sl_syslogng_handler(framework.table(), &request);
        return request.status;
    }

    static constexpr mode_t kMode = 0640;
    static constexpr uid_t kOwner = 1234;
    uid_t oldUid = 0;
    gid_t oldGid = 0;
    std::string base = fixture("base.conf");
    std::string old = base + fixture("rule2_console.block") + fixture("web_2_5.block") +
                      fixture("rule4_remote.block") + fixture("rule7_telnet.block");
};

class FaultSweep : public SweepFixture, public ::testing::WithParamInterface<Scenario> {
protected:
    int32_t runOnce(size_t sizeLimit = 0) {
        ObjList list;
        return runRequest(GetParam(), list, sizeLimit);
    }

    // The file is the old or the new bytes, nothing else is left, and the
    // status is 0 exactly when the new bytes are in place.
    // failed: the kind of operation that was made to fail, Count for none.
    void expectOldOrNew(int32_t status, FileOp failed, const std::string &label) {
        SCOPED_TRACE(label);
        const std::string now = fileExists(scratch.confPath()) ? conf() : "<absent>";
        const bool isNew = now == fresh;
        EXPECT_TRUE(isNew || now == old) << now;
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        struct stat st {};
        EXPECT_EQ(lstat(scratch.confPath().c_str(), &st), 0);  // lstat: not a wrapped call
        EXPECT_EQ(st.st_mode & 07777, kMode);
        EXPECT_EQ(st.st_uid, oldUid);
        EXPECT_EQ(st.st_gid, oldGid);
        if (GetParam().reportsStatus) {
            EXPECT_EQ(status == SL_OK, isNew) << "status " << status;
            if (!isNew) {
                EXPECT_EQ(status, SL_ERR_FILE_OPEN);
            }
        }
        // One failure, logged once, where it was found. The new bytes come
        // with one line only when the directory's sync failed after the
        // rename; a failure the writer gets by without (the larger stream
        // buffer, the close of the directory) is not one.
        std::string errors;
        size_t count = 0;
        for (const SyslogRecord &r : log.syslog()) {
            if (r.priority > 3) continue;
            ++count;
            errors += r.text;
        }
        EXPECT_EQ(count, !isNew || failed == FileOp::Sync ? 1u : 0u) << errors;
    }

    std::string fresh;
};

TEST_P(FaultSweep, EveryFaultLeavesTheOldOrTheNewFile) {
    // The fault-free run gives the new bytes and the number of operations.
    arm(0);
    ASSERT_EQ(runOnce(), GetParam().reportsStatus ? SL_OK : kNoStatus);
    disarm();
    const size_t operations = faultPlan().counted;
    fresh = conf();
    ASSERT_NE(fresh, old);
    ASSERT_GT(operations, 3u);
    // The new file's bytes are on disk before it takes the old one's name,
    // and the name change itself is synced: in this order, once each.
    EXPECT_EQ(faultPlan().durability,
              (std::vector<std::string>{"fsync " + scratch.tmpConfPath(),
                                        "rename " + scratch.tmpConfPath() + " " + scratch.confPath(),
                                        "fsync " + scratch.etcDir()}));

    std::vector<bool> kindSeen(static_cast<size_t>(FileOp::Count), false);
    for (size_t k = 1; k <= operations; ++k) {
        log.clear();
        arm(k);
        const int32_t status = runOnce();
        disarm();
        kindSeen[static_cast<size_t>(faultPlan().failed)] = true;
        expectOldOrNew(status, faultPlan().failed,
                       std::string(opName(faultPlan().failed)) + " #" + std::to_string(k));
    }
    // Every kind of operation the writers use was failed at least once.
    for (size_t kind = 0; kind < static_cast<size_t>(FileOp::Count); ++kind) {
        const auto op = static_cast<FileOp>(kind);
        if (op == FileOp::Read && !GetParam().readsFile) continue;
        EXPECT_TRUE(kindSeen[static_cast<size_t>(op)]) << opName(op);
    }

    // A full disk at every byte count of the new file.
    for (size_t bytes = 0; bytes <= fresh.size(); ++bytes) {
        log.clear();
        const int32_t status = runOnce(bytes + 1);
        expectOldOrNew(status, FileOp::Count, "file size limit " + std::to_string(bytes));
    }
}

// A link that another process puts at the temporary path after the writer
// cleared it is never followed: the file it points to stays as it was, and
// the configuration file keeps its old bytes (the writer reports the failure).
TEST_P(FaultSweep, ALinkPlantedAtTheTemporaryPathIsNeverFollowed) {
    const std::string outside = scratch.path("/outside");
    const std::string outsideBytes = "not the module's\n";
    writeFile(outside, outsideBytes);
    plantLinkAfterUnlink(scratch.tmpConfPath(), outside);
    const int32_t status = runOnce();
    plantLinkAfterUnlink("", "");
    EXPECT_EQ(readFile(outside), outsideBytes);
    struct stat st {};
    ASSERT_EQ(lstat(scratch.confPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(conf(), old);
    if (GetParam().reportsStatus) {
        EXPECT_EQ(status, SL_ERR_FILE_OPEN);
    }
}

// A request refused for a conflict is answered for the conflict under every
// single fault that leaves the old file readable: the old file is read to its
// end whatever the temporary file does. Only a fault that keeps the old file
// from being opened or read hides the conflict (-204). The file never changes.
class ConflictSweep : public SweepFixture {
protected:
    // Rule 9 onto rule 4's address and port; rule 4's block stands after the
    // base section and two other blocks, which the copy writes first.
    static constexpr Scenario kOntoRule4{
        "onto rule 4",
        [](FakeFramework &, SlRequest &r, ObjList &list, NotifyParams &) {
            r.opFlags = SL_OP_MODIFY;
            list.add(path(9), OBJ_OP_ADD, {{9, "remote"}, {10, "192.0.2.10"}, {11, "514"}},
                     {"Destination", "RemoteHost", "RemotePort"});
        },
        true};

    // One run; the answer it must get follows from the fault it met.
    void expectAnswer(const std::string &label) {
        ObjList list;
        const int32_t status = runRequest(kOntoRule4, list, sizeLimit_);
        const FaultPlan &plan = faultPlan();
        const FileOp failed = plan.failed;
        SCOPED_TRACE(label + ": " + opName(failed) + " #" + std::to_string(plan.failAt) + " on " + plan.failedOn);
        const int32_t expected = hidesTheOldFile(plan) ? SL_ERR_FILE_OPEN : SL_ERR_INVALID_VALUE;
        EXPECT_EQ(status, expected);
        EXPECT_EQ(conf(), old);
        struct stat st {};
        EXPECT_EQ(lstat(scratch.confPath().c_str(), &st), 0);  // lstat: not a wrapped call
        EXPECT_EQ(st.st_mode & 07777, kMode);
        // Only a failed removal of the temporary file can leave it behind.
        if (failed != FileOp::Unlink) {
            EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        }
        if (expected == SL_ERR_INVALID_VALUE) {
            EXPECT_EQ(namedContents(list.head()),
                      (std::vector<NamedObject>{
                          {path(9), {NamedParam{"RemoteHost", "Remote address is already used by rule 4 !!", 0xFF20}}}}));
        }
        // The disk's fault, where it mattered, is logged once; the refusal is
        // the answer's, not the log's.
        size_t errors = 0;
        for (const SyslogRecord &r : log.syslog()) errors += r.priority <= 3 ? 1 : 0;
        EXPECT_LE(errors, 1u);
        if (expected == SL_ERR_FILE_OPEN) {
            EXPECT_EQ(errors, 1u);
        }
    }

    // Whether a fault keeps the old file from being read: its open, the
    // check that it is a regular file (its first stat), a read. A later stat
    // of it gives the new file's mode: a fault on the temporary file.
    static bool hidesTheOldFile(const FaultPlan &plan) {
        if (plan.failed == FileOp::Count) return false;
        const std::string name = plan.failedOn.substr(plan.failedOn.rfind('/') + 1);
        if (name != "syslog-ng.conf") return false;
        return plan.failed == FileOp::Open || plan.failed == FileOp::Read ||
               (plan.failed == FileOp::Stat && plan.failedNth == 1);
    }

    size_t sizeLimit_ = 0;
};

TEST_F(ConflictSweep, EveryFaultOnTheTemporaryFileStillAnswersTheConflict) {
    arm(0);
    expectAnswer("no fault");
    disarm();
    const size_t operations = faultPlan().counted;
    ASSERT_GT(operations, 3u);
    std::vector<bool> kindSeen(static_cast<size_t>(FileOp::Count) + 1, false);
    std::vector<bool> hiddenBy(static_cast<size_t>(FileOp::Count) + 1, false);
    for (size_t k = 1; k <= operations; ++k) {
        log.clear();
        arm(k);
        expectAnswer("fault");
        disarm();
        kindSeen[static_cast<size_t>(faultPlan().failed)] = true;
        if (hidesTheOldFile(faultPlan())) hiddenBy[static_cast<size_t>(faultPlan().failed)] = true;
    }
    // The temporary file's making was failed, and the old file's open, check
    // and read. Nothing is written: the copy of a refused change is dropped
    // unwritten from its conflicting block on, and this file fits in one read.
    for (FileOp op : {FileOp::Open, FileOp::Stat, FileOp::Unlink, FileOp::Owner, FileOp::Mode, FileOp::Read}) {
        EXPECT_TRUE(kindSeen[static_cast<size_t>(op)]) << opName(op);
    }
    for (FileOp op : {FileOp::Open, FileOp::Stat, FileOp::Read}) {
        EXPECT_TRUE(hiddenBy[static_cast<size_t>(op)]) << "the old file's " << opName(op);
    }
    EXPECT_FALSE(kindSeen[static_cast<size_t>(FileOp::Write)]);

    // A full disk at every byte count up to the old file's size.
    for (size_t bytes = 0; bytes <= old.size(); ++bytes) {
        log.clear();
        sizeLimit_ = bytes + 1;
        expectAnswer("file size limit " + std::to_string(bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, FaultSweep, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &tp) {
                             std::string name = tp.param.label;
                             for (char &c : name) c = c == ' ' ? '_' : c;
                             return name;
                         });

}  // namespace
}  // namespace sltest
