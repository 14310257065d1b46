// The capacity note on its own: which file rules count, their limits as the
// module writes them, whether the daemon's file keeps them, how rules group
// by file system, and which rooms are flagged (a table of cases).
#include <gtest/gtest.h>
#include <linux/magic.h>

#include <fstream>

#include "capacity.h"
#include "rule_params.h"
#include "scratch_dir.h"

namespace {

using slhost::Capacity;
using slhost::FileSystemFacts;
using slhost::FileSystemRoom;
using slhost::LimitKept;
using slhost::StoredRule;

StoredRule fileRule(int n, const std::string &location, const std::string &name, const std::string &kb) {
    return {n,
            {{slhost::kNameId, "Name", name},
             {slhost::kMaximumSizeId, "MaximumSize", kb},
             {slhost::kDestinationId, "Destination", "file"},
             {slhost::kLocationId, "Location", location}}};
}

// Two file systems by the directory's text: /ram (a tmpfs of 64 KiB) and the rest.
FileSystemFacts fakeProbe(const std::string &dir) {
    FileSystemFacts f;
    f.found = true;
    const bool ram = dir.rfind("/ram", 0) == 0;
    f.device = ram ? 2 : 1;
    f.mount = ram ? "/ram" : "/";
    f.type = ram ? TMPFS_MAGIC : EXT4_SUPER_MAGIC;
    f.total = ram ? 65536 : 1u << 30;
    f.free = f.total / 2;
    return f;
}

TEST(Capacity, FileRulesTheirLimitsAndWhetherTheDaemonKeepsThem) {
    const std::string dir = slhosttest::scratchDir();
    std::ofstream(dir + "/grown.log") << std::string(3000, 'x');
    std::vector<StoredRule> rules{fileRule(2, dir, "grown.log", "2"), fileRule(3, "/ram", "none.log", "0"),
                                  fileRule(4, "/ram", "neg.log", "-5"), fileRule(5, "/ram", "kept.log", "10")};
    rules.push_back({6, {{slhost::kDestinationId, "Destination", "console"}}});
    // The daemon's file: rule 2's block without the clause, rule 5's with it, no block for rule 4.
    std::map<int, slhost::RuleValues> daemon;
    daemon[2].values["MaximumSize"] = slhost::kNoSizeLimit;
    daemon[5].values["MaximumSize"] = "10240 bytes";
    // The file system of a directory is asked once, however many rules write there.
    int asked = 0;
    const Capacity c = slhost::capacityOf(rules, daemon, true, [&](const std::string &d) {
        ++asked;
        return fakeProbe(d);
    });
    EXPECT_EQ(asked, 2);
    ASSERT_EQ(c.files.size(), 4u);  // not the console
    EXPECT_EQ(c.files[0].path, dir + "/grown.log");
    EXPECT_EQ(c.files[0].limit, 2048);
    EXPECT_EQ(c.files[0].size, 3000);
    EXPECT_TRUE(c.files[0].pastLimit());
    EXPECT_EQ(c.files[0].kept, LimitKept::kNotKept);
    EXPECT_EQ(c.files[1].size, -1);
    EXPECT_EQ(c.files[1].kept, LimitKept::kNoLimit);
    EXPECT_EQ(c.files[2].kept, LimitKept::kNoLimit);  // below 0 is no limit either
    EXPECT_EQ(c.files[3].kept, LimitKept::kKept);
    EXPECT_EQ(slhost::capacityOf(rules, daemon, false, fakeProbe).files[3].kept, LimitKept::kUnknown);
    rules[3].instance = 7;  // a rule the daemon's file does not hold yet
    EXPECT_EQ(slhost::capacityOf(rules, daemon, true, fakeProbe).files[3].kept, LimitKept::kUnknown);

    ASSERT_EQ(c.systems.size(), 2u);
    EXPECT_EQ(c.systems[0].rules, std::vector<int>({2}));
    EXPECT_EQ(c.systems[1].facts.mount, "/ram");
    EXPECT_EQ(c.systems[1].rules, std::vector<int>({3, 4, 5}));
    EXPECT_EQ(c.systems[1].unlimited, std::vector<int>({3, 4}));
    EXPECT_EQ(c.systems[1].limits, 10240);
    const std::string text = slhost::capacityText(c);
    EXPECT_NE(text.find(": 2.9 KiB, past its limit of 2.0 KiB (limit not enforced by this daemon)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("kept.log: no file yet, limit 10.0 KiB\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  /ram: tmpfs (RAM-backed), 64.0 KiB, 32.0 KiB free; rules 3, 4 and 5, limits adding up to 10.0 KiB\n"),
              std::string::npos)
        << text;
}

struct RoomCase {
    const char *what;
    long type;
    unsigned long long total;
    long long limits;
    std::vector<int> unlimited;
    std::vector<int> pastLimit;
    std::vector<std::string> flags;
};

TEST(Capacity, WhichRoomsAreFlagged) {
    const std::vector<RoomCase> cases{
        {"a tmpfs whose limits fit", TMPFS_MAGIC, 65536, 65536, {}, {}, {}},
        {"a tmpfs whose limits exceed it", TMPFS_MAGIC, 65536, 65537, {}, {},
         {"the limits of rules 2 and 3 add up to 64.0 KiB, more than the 64.0 KiB it holds"}},
        {"an unlimited rule on a tmpfs", TMPFS_MAGIC, 65536, 1024, {3}, {},
         {"rule 3 has no size limit on a RAM-backed file system: its file can fill the RAM"}},
        {"a file past its limit on a ramfs (no size of its own)", static_cast<long>(RAMFS_MAGIC), 0, 1 << 30, {}, {2},
         {"rule 2's file has grown past its limit"}},
        {"the same on a disk: no flag", EXT4_SUPER_MAGIC, 65536, 1 << 30, {3}, {2}, {}},
    };
    for (const RoomCase &t : cases) {
        FileSystemRoom room;
        room.facts.found = true;
        room.facts.type = t.type;
        room.facts.total = t.total;
        room.rules = {2, 3};
        room.limits = t.limits;
        room.unlimited = t.unlimited;
        room.pastLimit = t.pastLimit;
        EXPECT_EQ(room.flags(), t.flags) << t.what;
    }
}

TEST(Capacity, BytesForAPerson) {
    const std::vector<std::pair<long long, std::string>> cases{
        {0, "0 bytes"}, {1023, "1023 bytes"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {3LL << 20, "3.0 MiB"}, {5LL << 30, "5.0 GiB"}};
    for (const auto &[bytes, text] : cases) EXPECT_EQ(slhost::bytesText(bytes), text) << bytes;
}

// The real probe on a directory that does not exist yet: its nearest
// ancestor's file system.
TEST(Capacity, ProbeOfADirectoryNotThereYet) {
    const std::string dir = slhosttest::scratchDir();
    const FileSystemFacts there = slhost::probeFileSystem(dir);
    const FileSystemFacts below = slhost::probeFileSystem(dir + "/not/yet");
    ASSERT_TRUE(there.found) << there.fault;
    ASSERT_TRUE(below.found) << below.fault;
    EXPECT_EQ(below.device, there.device);
    EXPECT_EQ(below.mount, there.mount);
    EXPECT_GT(there.total, 0u);
    EXPECT_EQ(dir.compare(0, there.mount.size(), there.mount), 0) << there.mount;
}

}  // namespace
