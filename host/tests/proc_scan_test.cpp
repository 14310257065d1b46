// The process scan over a /proc of the test's own making: entries that
// vanish or cannot be read while the scan runs are passed over.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "proc_scan.h"
#include "scratch_dir.h"

namespace {

void put(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ProcScan, PassesOverProcessesWhoseFilesCannotBeRead) {
    const std::string proc = slhosttest::scratchDir();
    // A process as /proc shows it, with its name and first argument.
    ASSERT_EQ(mkdir((proc + "/41").c_str(), 0700), 0);
    put(proc + "/41/stat", "41 (syslog-ng) S 1 41 41 0");
    put(proc + "/41/cmdline", std::string("/usr/sbin/syslog-ng\0-F\0", 23));
    // One whose files fail on read, as those of a process that has just
    // exited do (ESRCH): a directory in their place fails the same way.
    ASSERT_EQ(mkdir((proc + "/42").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((proc + "/42/stat").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((proc + "/42/cmdline").c_str(), 0700), 0);
    // One gone between the listing and the read.
    ASSERT_EQ(mkdir((proc + "/43").c_str(), 0700), 0);

    const std::vector<slhost::ProcessInfo> found = slhost::scanProcesses(proc);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, 41);
    EXPECT_EQ(found[0].parent, 1);
    EXPECT_EQ(found[0].state, 'S');
    EXPECT_EQ(found[0].argv0, "/usr/sbin/syslog-ng");
    EXPECT_EQ(slhost::processesNamed("syslog-ng", proc).size(), 1u);
}

// The daemon's resident size: the processes asked for and every one below
// them (children before or after their parents in the listing), once each.
TEST(ProcScan, ResidentSizeOfAProcessAndThoseBelowIt) {
    const std::string proc = slhosttest::scratchDir();
    const struct {
        int pid, parent;
        const char *rss;
    } table[] = {{7, 1, "100"}, {9, 8, "1"}, {8, 7, "20"}, {5, 1, "4000"}, {6, 7, nullptr}};
    for (const auto &p : table) {
        const std::string at = proc + "/" + std::to_string(p.pid);
        ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
        put(at + "/stat", std::to_string(p.pid) + " (x) S " + std::to_string(p.parent) + " 0 0 0");
        put(at + "/cmdline", std::string("x\0", 2));
        // A kernel thread has no VmRSS line.
        put(at + "/status", std::string("Name:\tx\n") + (p.rss ? std::string("VmRSS:\t  ") + p.rss + " kB\n" : ""));
    }
    EXPECT_EQ(slhost::residentKilobytes({7}, proc), 121);
    EXPECT_EQ(slhost::residentKilobytes({7, 8}, proc), 121);
    EXPECT_EQ(slhost::residentKilobytes({5, 9}, proc), 4001);
    EXPECT_EQ(slhost::residentKilobytes({6}, proc), -1);
    EXPECT_EQ(slhost::residentKilobytes({}, proc), -1);
}

}  // namespace
