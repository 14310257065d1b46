// Each file rule's file against its limit, and the room of the file systems
// the files are on, with Debian's syslog-ng in the sandbox: a daemon that
// drops file_size_limit() lets a file grow past it, and the status says so;
// a small tmpfs whose rules' limits add up to more than it holds, and a rule
// without a limit on it, are flagged, and no rule is refused for it.
#include <sys/mount.h>
#include <sys/stat.h>

#include "capacity.h"
#include "json.h"
#include "sandboxed_service.h"

namespace {

using namespace slhosttest;

class Capacities : public Sandboxed {
protected:
    void SetUp() override {
        Sandboxed::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(serve()) << slurp(dir + "/serve.err");
        const ClientRun r = slhost({"init"});
        ASSERT_EQ(r.code, 0) << r.err;
    }

    // Messages of about 120 bytes each, to every rule that takes user.err.
    void fill(int messages) {
        for (int i = 0; i < messages; ++i) logger("err", "filling " + std::to_string(i) + " " + std::string(100, 'x'));
    }

    // The status once its text holds part (or the last one read).
    std::string statusOnceHolds(const std::string &part) {
        std::string text;
        waitFor([&] { return holds(text = slhost({"status"}).out, part); });
        return text;
    }

    slhost::Json statusJson() { return slhost::parseJson(slhost({"status", "--json"}).out); }

    static const slhost::Json *entryOf(const slhost::Json &list, const char *key, const slhost::Json &value) {
        for (const slhost::Json &item : list) {
            if (item.contains(key) && item[key] == value) return &item;
        }
        return nullptr;
    }
};

// The stock daemon keeps no size limit: a file of a rule limited to 1 KiB
// grows past it, and status says so beside the limit, in its text and JSON;
// the daemon's resident size is there while it runs, and gone when it stops.
TEST_F(Capacities, AFilePastItsLimitUnderADaemonThatDropsIt) {
    ClientRun r = slhost({"add", "Name=over.log", "MaximumSize=1", "Level=err"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string text = slhost({"status"}).out;
    EXPECT_TRUE(holds(text, "\n  rule 2 /var/log/over.log: no file yet, limit 1.0 KiB (limit not enforced by this daemon)\n"))
        << text;
    fill(15);
    text = statusOnceHolds("rule 2 /var/log/over.log: ");
    text = statusOnceHolds(", past its limit of 1.0 KiB (limit not enforced by this daemon)\n");
    EXPECT_TRUE(holds(text, ", past its limit of 1.0 KiB (limit not enforced by this daemon)\n")) << text;
    struct stat st{};
    ASSERT_EQ(stat(layout->hostPath("/var/log/over.log").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1024);

    const slhost::Json json = statusJson();
    const slhost::Json *file = entryOf(json["log_files"], "rule", 2);
    ASSERT_NE(file, nullptr) << json.dump();
    EXPECT_EQ((*file)["path"], "/var/log/over.log");
    EXPECT_EQ((*file)["limit"], 1024);
    EXPECT_GT((*file)["size"].get<long long>(), 1024);
    EXPECT_EQ((*file)["past_limit"], true);
    EXPECT_EQ((*file)["limit_kept"], "not-kept");
    EXPECT_EQ((*file)["note"], slhost::kLimitNotEnforced);
    // The protected rule's file has no limit at all: nothing to enforce.
    const slhost::Json *messages = entryOf(json["log_files"], "rule", 1);
    ASSERT_NE(messages, nullptr) << json.dump();
    EXPECT_EQ((*messages)["limit_kept"], "none");
    EXPECT_FALSE(messages->contains("note"));

    // The stand-in and the stock daemon below it: each some MiB, never 0.
    ASSERT_TRUE(json["daemon"]["resident_kb"].is_number()) << json["daemon"].dump();
    EXPECT_GT(json["daemon"]["resident_kb"].get<long long>(), 1000);
    EXPECT_TRUE(std::regex_search(text, std::regex("\ndaemon memory: [1-9][0-9]{3,} kB resident\n"))) << text;
    r = slhost({"stop"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(waitFor([&] { return !holds(slhost({"status"}).out, "daemon memory:"); })) << slhost({"status"}).out;
    EXPECT_TRUE(statusJson()["daemon"]["resident_kb"].is_null());
}

// A tmpfs of 64 KiB: two rules of 40 KiB each and one of 1 KiB on it, and
// the protected rule (no limit) moved there. Every change is applied; the
// status flags the unlimited rule, the limits beyond the size, and the file
// past its limit; a rule on the sandbox's /var/log is not flagged.
TEST_F(Capacities, ASmallTmpfsOverCommittedAndAnUnlimitedRuleOnIt) {
    ASSERT_EQ(mkdir(layout->hostPath("/var/log/small").c_str(), 0755), 0);
    ASSERT_TRUE(inSandboxMounts([] { return mount("slhost-test", "/var/log/small", "tmpfs", 0, "size=64k,mode=0755") == 0; }));
    for (const char *name : {"Name=a.log", "Name=b.log"}) {
        const ClientRun r = slhost({"add", name, "Location=/var/log/small", "MaximumSize=40", "Level=err"});
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    ClientRun r = slhost({"add", "Name=tiny.log", "Location=/var/log/small", "MaximumSize=1", "Level=err"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = slhost({"set", "1", "Location=/var/log/small"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = slhost({"add", "Name=disk.log", "Level=err"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;

    std::string text = slhost({"status"}).out;
    EXPECT_TRUE(holds(text, "\n  /var/log/small: tmpfs (RAM-backed), 64.0 KiB, ")) << text;
    EXPECT_TRUE(holds(text, " free; rules 1, 2, 3 and 4, limits adding up to 81.0 KiB\n"
                            "    rule 1 has no size limit on a RAM-backed file system: its file can fill the RAM\n"
                            "    the limits of rules 2, 3 and 4 add up to 81.0 KiB, more than the 64.0 KiB it holds\n"))
        << text;
    EXPECT_TRUE(holds(text, " free; rule 5, limits adding up to 1.0 MiB\nlive views:")) << text;

    fill(15);
    text = statusOnceHolds("    rule 4's file has grown past its limit\n");
    EXPECT_TRUE(holds(text, "    rule 4's file has grown past its limit\n")) << text;
    EXPECT_TRUE(holds(text, "\n  rule 4 /var/log/small/tiny.log: ")) << text;
    EXPECT_TRUE(holds(text, ", past its limit of 1.0 KiB (limit not enforced by this daemon)\n")) << text;

    const slhost::Json json = statusJson();
    const slhost::Json *small = entryOf(json["capacity"], "mount", "/var/log/small");
    ASSERT_NE(small, nullptr) << json.dump();
    EXPECT_EQ((*small)["type"], "tmpfs");
    EXPECT_EQ((*small)["ram_backed"], true);
    EXPECT_EQ((*small)["size"], 65536);
    EXPECT_EQ((*small)["limits"], 81 * 1024);
    EXPECT_EQ((*small)["over_committed"], true);
    EXPECT_EQ((*small)["unlimited"], slhost::Json::array({1}));
    EXPECT_EQ((*small)["past_limit"], slhost::Json::array({4}));
    EXPECT_EQ((*small)["flags"].size(), 3u) << small->dump();
    const slhost::Json *disk = entryOf(json["capacity"], "mount", "/var/log");
    ASSERT_NE(disk, nullptr) << json.dump();
    EXPECT_EQ((*disk)["ram_backed"], false);
    EXPECT_EQ((*disk)["rules"], slhost::Json::array({5}));
    EXPECT_EQ((*disk)["flags"], slhost::Json::array());
}

}  // namespace
