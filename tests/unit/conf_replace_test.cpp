// What may stand at the temporary path, and what the old file is, for every
// writer of the configuration file: nothing outside is touched, nothing
// blocks, and the new file's mode and owner are the old file's (less write
// access for others), or 0644 for a new file, whatever the umask.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "module_fixture.h"
#include "stored_rules.h"
#include "rules.h"

namespace sltest {
namespace {


std::string path(int n) { return FakeFramework::instancePath(n); }

// One way to get the configuration file written. The main test runs each entry of kWriters against
// each pairing of an old file with something at the temporary path.
struct Writer {
    const char *label;
    // Runs the writer; its status, or kNoStatus for one that reports none.
    int32_t (*run)(FakeFramework &);
    bool writesMissingFile;  // a missing file comes out written, not left missing
};

// Sends one request through the module's handler and returns the status it leaves. The request
// holds only the heads of list and params, so both must outlive the call; either may be null.
int32_t request(FakeFramework &fw, uint32_t flags, ObjList *list, NotifyParams *params) {
    SlRequest r{};
    r.opFlags = flags;
    // Preset so that a handler that writes no status can be told from one that reports SL_OK.
    r.status = kNoStatus;
    if (list != nullptr) r.objList = list->head();
    if (params != nullptr) {
        r.notifyId = SL_NOTIFY_WEB_LOG;
        r.paramList = params->head();
    }
    sl_syslogng_handler(fw.table(), &r);
    return r.status;
}

// A notification about a web log on instance 2. The old file already holds block 2_5, so "Del" for
// connection 5 has something to cut, while "Add" for connection 9 appends a new block.
int32_t liveLog(FakeFramework &fw, const char *conn, const char *action) {
    NotifyParams p;
    p.add("Objname", path(2));
    p.add("ConnInstance", conn);
    p.add("Action", action);
    return request(fw, SL_OP_NOTIFY, nullptr, &p);
}

SlLogRule consoleRule() { return makeRule(SL_SRC_USER, SL_DEST_CONSOLE, 1); }

const Writer kWriters[] = {
    {"startup", [](FakeFramework &fw) { return request(fw, SL_OP_INIT, nullptr, nullptr); }, true},
    {"modify",
     [](FakeFramework &fw) {
         ObjList list;
         // Stored rule 4 has port 514, so the new port changes its block.
         list.add(path(4), OBJ_OP_MODIFY, {{11, "1514"}}, {"RemotePort"});
         return request(fw, SL_OP_MODIFY, &list, nullptr);
     },
     true},
    {"add",
     [](FakeFramework &fw) {
         ObjList list;
         list.add(path(8), OBJ_OP_ADD, kRule6,
                  {"Name", "MaximumSize", "Source", "Destination", "Level", "Location"});
         return request(fw, SL_OP_MODIFY, &list, nullptr);
     },
     true},
    {"delete",
     [](FakeFramework &fw) {
         ObjList list;
         list.add(path(2), OBJ_OP_DEL);
         return request(fw, SL_OP_MODIFY, &list, nullptr);
     },
     false},
    {"live add", [](FakeFramework &fw) { return liveLog(fw, "9", "Add"); }, true},
    {"live del", [](FakeFramework &fw) { return liveLog(fw, "5", "Del"); }, false},
    {"sl_syslogng_setConf", [](FakeFramework &) { return sl_syslogng_setConf(); }, true},
    {"sl_syslogng_addInstanceConf",
     [](FakeFramework &) {
         // No block 11 is in the old file, so the append has to write one.
         const SlLogRule rule = consoleRule();
         return sl_syslogng_addInstanceConf(&rule, 11, 0);
     },
     true},
    {"sl_syslogng_removeInstanceConf",
     [](FakeFramework &) {
         // Block 2 is in the old file, so there is something to cut.
         const SlLogRule rule = consoleRule();
         return sl_syslogng_removeInstanceConf(&rule, 2, 0);
     },
     false},
};

enum class AtTmp { Nothing, File, LinkOutside, LinkNowhere, Fifo, Directory };
const struct {
    AtTmp kind;
    const char *label;
} kAtTmp[] = {
    {AtTmp::Nothing, "nothing"},          {AtTmp::File, "a file"},
    {AtTmp::LinkOutside, "a link to a file outside"}, {AtTmp::LinkNowhere, "a link to nowhere"},
    {AtTmp::Fifo, "a FIFO"},              {AtTmp::Directory, "a directory"},
};

enum class Old { Missing, OtherOwner0640, Mode0666, Fifo };
const struct {
    Old kind;
    const char *label;
} kOld[] = {
    {Old::Missing, "no old file"},
    {Old::OtherOwner0640, "old file 0640 of another owner"},
    {Old::Mode0666, "old file 0666"},
    {Old::Fifo, "a FIFO at the file's path"},
};

// Differs from the root user that can run these tests, so a new file that merely takes the
// writer's owner shows up.
constexpr uid_t kOtherOwner = 1234;
// Matches none of the modes expected of a new file (0644, 0640, 0664), so a chmod that went
// through the link would be noticed.
constexpr mode_t kOutsideMode = 0600;

// What the writer left, as the child process reports it.
struct Outcome {
    bool finished = false;  // false: it was still running after the guard time
    int32_t status = 0;
    int errors = 0;  // log lines at error severity or worse
};

class ConfReplace : public ModuleTest {
protected:
    ConfReplace() { makeDirs(scratch.path("/proc")); }  // no daemon runs: startup starts one


    std::string outside() const { return scratch.path("/outside.conf"); }
    // Must not come into being: a writer that followed the dangling link would create it.
    std::string nowhere() const { return scratch.path("/nowhere.conf"); }

    // Builds one starting state. All combinations share the scratch directory, so leftovers of the
    // previous one go first and the outside file is written afresh. A failed assertion returns
    // only from this function, so callers must check HasFatalFailure() before going on.
    void prepare(Old old, AtTmp atTmp) {
        removeTree(scratch.confPath());
        removeTree(scratch.tmpConfPath());
        removeTree(nowhere());
        writeFile(outside(), "outside\n");
        ASSERT_EQ(chmod(outside().c_str(), kOutsideMode), 0);
        switch (old) {
            case Old::Missing:
                break;
            case Old::OtherOwner0640:
                setConf(oldBytes);
                // Only root may give a file away; for another user the file keeps its owner and
                // the test expects that one instead.
                if (geteuid() == 0) {
                    ASSERT_EQ(chown(scratch.confPath().c_str(), kOtherOwner, kOtherOwner), 0);
                }
                ASSERT_EQ(chmod(scratch.confPath().c_str(), 0640), 0);
                break;
            case Old::Mode0666:
                setConf(oldBytes);
                // Set explicitly because the umask may have taken bits away when the file was
                // created.
                ASSERT_EQ(chmod(scratch.confPath().c_str(), 0666), 0);
                break;
            case Old::Fifo:
                ASSERT_EQ(mkfifo(scratch.confPath().c_str(), 0600), 0);
                break;
        }
        const std::string tmp = scratch.tmpConfPath();
        switch (atTmp) {
            case AtTmp::Nothing:
                break;
            case AtTmp::File:
                // What a crash leaves: its mode and owner must not be inherited.
                writeFile(tmp, "left behind\n");
                ASSERT_EQ(chmod(tmp.c_str(), 0666), 0);
                if (geteuid() == 0) {
                    // An owner that neither the old file nor the writer has, so inheriting it
                    // would be seen.
                    ASSERT_EQ(chown(tmp.c_str(), 4321, 4321), 0);
                }
                break;
            case AtTmp::LinkOutside:
                ASSERT_EQ(symlink(outside().c_str(), tmp.c_str()), 0);
                break;
            case AtTmp::LinkNowhere:
                ASSERT_EQ(symlink(nowhere().c_str(), tmp.c_str()), 0);
                break;
            case AtTmp::Fifo:
                // Opening a FIFO for writing waits for a reader, and none comes here; a writer
                // that does so runs into the guard time.
                ASSERT_EQ(mkfifo(tmp.c_str(), 0666), 0);
                break;
            case AtTmp::Directory:
                makeDirs(tmp);
                break;
        }
    }

    // Runs the writer in a child under umask 000, so that a writer that
    // blocks (on a FIFO, say) fails the test instead of hanging it.
    Outcome runGuarded(const Writer &w) {
        // The child works on copies of the framework and the log, so no writer changes the stored
        // rules that the next combination starts from.
        const pid_t child = fork();
        if (child == 0) {
            umask(0);
            // Drops the records inherited from the parent, so that only this writer's are counted.
            log.clear();
            const int32_t status = w.run(framework);
            int errors = 0;
            // Syslog priorities fall as severity rises: 3 is error, and 0 to 2 are worse.
            for (const SyslogRecord &r : log.syslog()) errors += r.priority <= 3 ? 1 : 0;
            const int code = status == SL_OK ? 0 : status == kNoStatus ? 1 : status == SL_ERR_FILE_OPEN ? 2 : 3;
            // The exit status carries both results: the status code in the low two bits, the error
            // count, capped at 7, in the next three. SL_ERR_FILE_OPEN with one error gives 2 | 1
            // << 2 = 6, which the parent splits into 2 and 1. The largest value, 31, fits the
            // eight bits that the parent can read. _exit() keeps the child from flushing stdio
            // buffers copied from the parent.
            _exit(code | (errors > 7 ? 7 : errors) << 2);
        }
        Outcome out;
        if (child < 0) return out;
        int wstatus = 0;
        // 1000 polls with 10 ms of sleep between them give the writer about ten seconds.
        for (int waited = 0; waited < 1000; ++waited) {
            if (waitpid(child, &wstatus, WNOHANG) == child) {
                // A child ended by a signal does not count as finished.
                out.finished = WIFEXITED(wstatus);
                const int code = WEXITSTATUS(wstatus);
                // Must stay in the order of the codes that the child assigns; 3 stands for
                // whatever status is not one of the first three and comes back as SL_FAIL.
                static const int32_t kStatus[] = {SL_OK, kNoStatus, SL_ERR_FILE_OPEN, SL_FAIL};
                out.status = kStatus[code & 3];
                out.errors = code >> 2;
                return out;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(child, SIGKILL);  // our own child, still blocked
        // Reaps the killed child so that no zombie is left.
        waitpid(child, &wstatus, 0);
        return out;
    }

    // Holds blocks 2, 2_5 and 4, so that the modifying and deleting writers find what they work
    // on.
    std::string oldBytes = fixture("base.conf") + fixture("rule2_console.block") +
                           fixture("web_2_5.block") + fixture("rule4_remote.block");
};

TEST_F(ConfReplace, WhateverStandsAtTheTemporaryPathForEveryWriter) {
    const uid_t other = geteuid() == 0 ? kOtherOwner : geteuid();
    const gid_t otherGroup = geteuid() == 0 ? kOtherOwner : getegid();
    // Once is enough, since the writers run in children.
    storeRules(framework);
    for (const Writer &w : kWriters) {
        for (const auto &old : kOld) {
            for (const auto &atTmp : kAtTmp) {
                SCOPED_TRACE(std::string(w.label) + ", " + old.label + ", " + atTmp.label + " at the temporary path");
                prepare(old.kind, atTmp.kind);
                if (HasFatalFailure()) return;
                const Outcome out = runGuarded(w);
                ASSERT_TRUE(out.finished) << "the writer blocked";

                // Nothing outside the two paths is touched or made.
                EXPECT_EQ(readFile(outside()), "outside\n");
                struct stat st {};
                // lstat, here and below, looks at the path itself, so a link put in place of a
                // file would not pass as one.
                ASSERT_EQ(lstat(outside().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, kOutsideMode);
                EXPECT_FALSE(fileExists(nowhere()));

                const bool oldRegular = old.kind == Old::OtherOwner0640 || old.kind == Old::Mode0666;
                // Only startup and the base section replace a FIFO; edits read
                // the old file and refuse one.
                const bool whole = std::string(w.label) == "startup" || std::string(w.label) == "sl_syslogng_setConf";
                // Whether a new file must come out. A directory at the temporary path stops all
                // writers that have something to write. A missing old file with "live del" gives
                // false here and in noop, so a refusal is expected.
                const bool writes = atTmp.kind != AtTmp::Directory &&
                                    (oldRegular || whole || (old.kind == Old::Missing && w.writesMissingFile));
                // Does not depend on what is at the temporary path: with no file there is nothing
                // to cut, so even a directory there causes no error.
                const bool noop = old.kind == Old::Missing && !w.writesMissingFile &&
                                  std::string(w.label) == "delete";  // nothing to cut

                struct stat conf {};
                const bool confThere = lstat(scratch.confPath().c_str(), &conf) == 0;
                if (writes) {
                    // Notifications report no status; for them the error count and the file have
                    // to tell the outcome.
                    if (out.status != kNoStatus) {
                        EXPECT_EQ(out.status, SL_OK);
                    }
                    EXPECT_EQ(out.errors, 0);
                    ASSERT_TRUE(confThere);
                    EXPECT_TRUE(S_ISREG(conf.st_mode));
                    // Shows that the writer really wrote, rather than leaving the old file in
                    // place.
                    EXPECT_NE(readFile(scratch.confPath()), oldBytes);
                    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
                    // Also holds where a FIFO was replaced: its mode 0600 is not carried over. As
                    // the child's umask is 0, the writer itself must ask for 0644.
                    mode_t mode = 0644;
                    uid_t uid = geteuid();
                    if (old.kind == Old::OtherOwner0640) {
                        mode = 0640;
                        uid = other;
                        EXPECT_EQ(conf.st_gid, otherGroup);
                    } else if (old.kind == Old::Mode0666) {
                        // 0666 without the write bit for others (0002) is 0664; 0640 has no such
                        // bit and stays as it is.
                        mode = 0664;  // never writable by others
                    }
                    EXPECT_EQ(conf.st_mode & 07777, mode);
                    EXPECT_EQ(conf.st_uid, uid);
                } else if (noop) {
                    EXPECT_EQ(out.status, SL_OK);
                    EXPECT_EQ(out.errors, 0);
                    EXPECT_FALSE(confThere);
                } else {
                    // Refused, and logged once; the old file stays as it was.
                    if (out.status != kNoStatus) {
                        EXPECT_EQ(out.status, SL_ERR_FILE_OPEN);
                    }
                    EXPECT_EQ(out.errors, 1);
                    if (oldRegular) {
                        EXPECT_EQ(readFile(scratch.confPath()), oldBytes);
                        // A refused write must not tighten the old mode either, so 0666 stays
                        // 0666.
                        EXPECT_EQ(conf.st_mode & 07777, old.kind == Old::Mode0666 ? 0666u : 0640u);
                    } else if (old.kind == Old::Fifo) {
                        EXPECT_TRUE(confThere && S_ISFIFO(conf.st_mode));
                    } else {
                        EXPECT_FALSE(confThere);
                    }
                    if (atTmp.kind == AtTmp::Directory) {
                        // The directory must still be there: a writer may not clear it away to
                        // make room.
                        ASSERT_EQ(lstat(scratch.tmpConfPath().c_str(), &st), 0);
                        EXPECT_TRUE(S_ISDIR(st.st_mode));
                    }
                }
            }
        }
    }
}

// A startup that lists nothing leaves the file as it was and nothing at the
// temporary path, not even what a crash left there.
TEST_F(ConfReplace, StartupThatListsNothingLeavesNoTemporaryFile) {
    for (const auto &atTmp : kAtTmp) {
        if (atTmp.kind == AtTmp::Directory) continue;  // not the module's to remove
        SCOPED_TRACE(atTmp.label);
        // storeRules() is not called in this test, so the framework has no instances to list. The
        // old file holds blocks all the same, which shows that startup does not cut them.
        prepare(Old::OtherOwner0640, atTmp.kind);
        if (HasFatalFailure()) return;
        SlRequest r{};
        r.opFlags = SL_OP_INIT;
        sl_syslogng_handler(framework.table(), &r);
        EXPECT_EQ(r.status, SL_OK);
        EXPECT_EQ(readFile(scratch.confPath()), oldBytes);
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        EXPECT_EQ(readFile(outside()), "outside\n");
    }
}

}  // namespace
}  // namespace sltest
