// Startup through the entry point: the file rebuilt from the stored rules in
// the database's order, then the daemon started or told to reread its file.
// Process calls go to the recording double; "running" is a fake process table
// under the scratch root.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file_size_limit.h"
#include "module_fixture.h"
#include "stored_rules.h"
#include "stream_capture.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace sltest {
namespace {

constexpr int32_t kUntouched = 12345;
const std::string kCommand = "syslog-ng -f /opt/brevok/etc/syslog-ng.conf";

// Rule 2 as stored: its block is the golden rule2_console.block.

// Rule 5 with every field stored, so nothing of an earlier rule reaches it.
const std::vector<StoredParam> kRule5 = {
    {5, "kernel"}, {6, "64"},       {7, "1"},    {8, "kernel"}, {9, "file"},
    {10, ""},      {11, "0"},       {12, "warn"}, {13, ""},     {14, "/var/log"}};

const char kRule5Block[] = R"cfg(

#>>5>>
destination d_5_kernel { file("/var/log/kernel" template("$DATE $PROGRAM:$LEVEL - $MSG\n") file_size_limit(65536)); };
log {source(kernsrc); filter(f_kern); filter(f_warn); destination(d_5_kernel); };
#<<5<<
)cfg";

class Startup : public ModuleTest {
protected:
    std::string base = fixture("base.conf");
    std::string stale = base + fixture("rule7_telnet.block") + fixture("web_2_5.block");

    // Runs one initialisation request and returns the status it was given.
    static int32_t startup(const FakeFramework &db) {
        SlRequest request{};
        request.opFlags = SL_OP_INIT;
        request.status = kUntouched;
        sl_syslogng_handler(db.table(), &request);
        return request.status;
    }
    int32_t startup() { return startup(framework); }

    // A process table in which syslog-ng runs, started as the module starts it.
    void daemonRuns() {
        const std::string dir = scratch.root() + sl::kProcPath + "/4242";
        makeDirs(dir);
        writeFile(dir + "/cmdline", std::string("syslog-ng\0-f\0/x", 16));
    }

    // A process table without syslog-ng, so that the lookup has nothing to log.
    void daemonAbsent() {
        removeTree(scratch.root() + sl::kProcPath);
        makeDirs(scratch.root() + sl::kProcPath + "/17");
        writeFile(scratch.root() + sl::kProcPath + "/17/cmdline", std::string("/sbin/init\0", 11));
    }

    void expectSpawnedOnce() {
        ASSERT_EQ(kelto().calls.size(), 1u);
        EXPECT_EQ(kelto().calls[0].kind, KeltoCall::Spawn);
        EXPECT_EQ(kelto().calls[0].text, kCommand);
        EXPECT_EQ(kelto().calls[0].number, 0);
        EXPECT_TRUE(kelto().childArgWasZero);
    }

    void expectSignalledOnce() {
        ASSERT_EQ(kelto().calls.size(), 1u);
        EXPECT_EQ(kelto().calls[0].kind, KeltoCall::KillAll);
        EXPECT_EQ(kelto().calls[0].text, "syslog-ng");
        EXPECT_EQ(kelto().calls[0].number, 1);
    }

    void expectDaemonAccepts() { EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root()); }
};

TEST_F(Startup, StoredInstancesReplaceTheFileInDatabaseOrder) {
    struct Case {
        const char *label;
        std::vector<int> order;
        std::string blocks;
    };
    const Case cases[] = {
        {"2 then 5", {2, 5}, fixture("rule2_console.block") + kRule5Block},
        {"5 then 2", {5, 2}, kRule5Block + fixture("rule2_console.block")},
    };
    daemonAbsent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeFramework db;
        pxSlToCall = db.table();
        for (int n : c.order) db.addInstance(FakeFramework::instancePath(n), n == 2 ? kRule2 : kRule5);
        kelto().reset();
        setConf(stale);

        EXPECT_EQ(startup(db), 0);
        EXPECT_EQ(conf(), base + c.blocks);
        ASSERT_EQ(db.dbCalls.size(), 3u);
        EXPECT_EQ(db.dbCalls[0].path, "Device.DeviceInfo.VendorLogFile.");
        EXPECT_EQ(db.dbCalls[0].flags, 2u);
        for (size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(db.dbCalls[i + 1].path, FakeFramework::instancePath(c.order[i]));
            EXPECT_EQ(db.dbCalls[i + 1].flags, 256u);
        }
        expectSpawnedOnce();
        expectDaemonAccepts();
    }
}

TEST_F(Startup, NoStoredInstanceKeepsTheFileAndStillStartsOrSignals) {
    struct Case {
        const char *label;
        bool fileExists;
        bool running;
        bool dbFails;
    };
    const Case cases[] = {
        {"stale file, not running", true, false, false},
        {"stale file, running", true, true, false},
        {"no file, not running", false, false, false},
        {"no file, running", false, true, false},
        {"listing fails, not running", true, false, true},
        {"listing fails, running", true, true, true},
    };
    daemonAbsent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeFramework db;
        pxSlToCall = db.table();
        if (c.dbFails) {
            // The listing would yield an instance, were it read.
            db.addInstance(FakeFramework::instancePath(2), kRule2);
            db.failPath("Device.DeviceInfo.VendorLogFile.");
        }
        removeTree(scratch.root() + sl::kProcPath);
        if (c.running) daemonRuns();
        unlink(scratch.confPath().c_str());
        if (c.fileExists) setConf(stale);
        kelto().reset();

        EXPECT_EQ(startup(db), 0);
        ASSERT_EQ(db.dbCalls.size(), 1u);  // the listing only, no rule loaded
        if (c.fileExists) {
            EXPECT_EQ(conf(), stale);
        } else {
            EXPECT_FALSE(fileExists(scratch.confPath()));
        }
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        if (c.running) {
            expectSignalledOnce();
        } else {
            expectSpawnedOnce();
        }
        if (c.fileExists) expectDaemonAccepts();
    }
}

// A listing that fails is not an empty list: it is logged once, the file
// stays as it was, and the daemon still runs with it.
TEST_F(Startup, FailedListingIsLoggedOnce) {
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.failPath("Device.DeviceInfo.VendorLogFile.");
    setConf(stale);
    daemonAbsent();

    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(records(log), (std::vector<Record>{
                                {3, "libsyslogng{sl_syslogng_init, 62}:GET Objlist from DB failed for "
                                    "Obj: Device.DeviceInfo.VendorLogFile.\n"}}));
    EXPECT_EQ(conf(), stale);
    expectSpawnedOnce();
}

TEST_F(Startup, RunningDaemonIsSignalledNotStartedWhateverTheSignalGives) {
    for (int killResult : {0, -1, 3}) {
        SCOPED_TRACE(killResult);
        FakeFramework db;  // a fresh database for each case
        pxSlToCall = db.table();
        db.addInstance(FakeFramework::instancePath(2), kRule2);
        daemonRuns();
        setConf(stale);
        kelto().reset();
        kelto().killAllResult = killResult;
        kelto().spawnResult = 3;  // a start would be visible in the status

        EXPECT_EQ(startup(db), 0);
        expectSignalledOnce();
        EXPECT_EQ(conf(), base + fixture("rule2_console.block"));
        expectDaemonAccepts();
    }
}

TEST_F(Startup, FailedStartGivesTheLauncherResultAndReportsIt) {
    struct Case {
        const char *label;
        uint32_t logSetting;  // tens: level, last digit: sinks
        int result;
        int err;
        const char *errText;
        bool logged;
    };
    const Case cases[] = {
        {"level lets errors through", 51, 3, ENOENT, "No such file or directory", true},
        {"negative result", 31, -1, EACCES, "Permission denied", true},
        {"level below errors", 21, 3, ENOENT, "No such file or directory", false},
    };
    daemonAbsent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeFramework db;  // a fresh database for each case
        pxSlToCall = db.table();
        db.addInstance(FakeFramework::instancePath(2), kRule2);
        db.logSetting = c.logSetting;
        setConf(stale);
        kelto().reset();
        kelto().spawnResult = c.result;
        kelto().spawnErrno = c.err;
        daemonAbsent();
        log.clear();

        StreamCapture err(stderr, scratch.root() + "/stderr.out");
        const int32_t status = startup(db);
        const std::string errLine = err.stop();

        EXPECT_EQ(status, c.result);
        expectSpawnedOnce();
        EXPECT_EQ(errLine, std::string("ERROR!! Syslog-ng process failed to start... Command - "
                                       "syslog-ng -f /opt/brevok/etc/syslog-ng.conf Error: ") +
                               c.errText + "\n");
        if (c.logged) {
            ASSERT_EQ(log.syslog().size(), 1u);
            EXPECT_EQ(log.syslog()[0].priority, 3);
            EXPECT_EQ(log.syslog()[0].text,
                      std::string("libsyslogng{sl_syslogng_init, 91}:Syslog-ng process failed to "
                                  "start... Command - syslog-ng -f /opt/brevok/etc/syslog-ng.conf "
                                  "Error: ") +
                          c.errText + "\n");
        } else {
            EXPECT_TRUE(log.syslog().empty());
        }
        // The file is rebuilt before the start is tried.
        EXPECT_EQ(conf(), base + fixture("rule2_console.block"));
        expectDaemonAccepts();
    }
}

TEST_F(Startup, NoListHeadGivesMinusOneAndDoesNothingElse) {
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "running" : "not running");
        FakeFramework db;  // a fresh database for each case
        pxSlToCall = db.table();
        db.addInstance(FakeFramework::instancePath(2), kRule2);
        removeTree(scratch.root() + sl::kProcPath);
        if (running) daemonRuns();
        setConf(stale);
        kelto().reset();
        log.clear();
        help_testing_failAllocation(1);

        EXPECT_EQ(startup(db), -1);
        help_testing_failAllocation(0);

        EXPECT_TRUE(db.dbCalls.empty());
        EXPECT_EQ(conf(), stale);
        EXPECT_TRUE(kelto().calls.empty());
        ASSERT_EQ(log.syslog().size(), 1u);
        EXPECT_EQ(log.syslog()[0].priority, 2);
        EXPECT_EQ(log.syslog()[0].text, "libsyslogng{HELP_CREATE_OBJ, 102}: malloc failed\n");
        expectDaemonAccepts();
    }
}

TEST_F(Startup, FieldMissingFromLaterInstanceTakesNothingFromTheEarlierOne) {
    // Rule 3 stores neither level nor filter text: it gets the empty record's
    // (level debug, no filter), not rule 2's.
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.addInstance(FakeFramework::instancePath(3), {{8, "user"}, {9, "telnet"}});
    setConf(stale);

    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(conf(), base + fixture("rule2_console.block") + R"cfg(

#>>3>>
log {source(src); filter(f_debug); destination(telnet); };
#<<3<<
)cfg");
    expectSpawnedOnce();
    expectDaemonAccepts();
}

TEST_F(Startup, InstanceWithBadNumberIsWrittenUnderTheErrorCode) {
    framework.addInstance("Device.DeviceInfo.VendorLogFile.0.",
                          {{8, "user"}, {9, "console"}, {12, "err"}});
    framework.addInstance(FakeFramework::instancePath(5), kRule5);
    setConf(stale);

    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(conf(), base + R"cfg(

#>>-202>>
log {source(src); filter(f_err); destination(console); };
#<<-202<<
)cfg" + kRule5Block);
    expectSpawnedOnce();
    expectDaemonAccepts();
}

TEST_F(Startup, UnsafeStoredRuleIsLeftOutAndTheOthersWritten) {
    const std::string injected = "/var/log/x\" template(\"t\")); }; destination p { program(\"touch /tmp/p";
    std::vector<StoredParam> rule3 = kRule5;
    rule3.back().value = injected;  // id 14, fileLocation
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.addInstance(FakeFramework::instancePath(3), rule3);
    framework.addInstance(FakeFramework::instancePath(5), kRule5);
    setConf(stale);
    daemonAbsent();

    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(conf(), base + fixture("rule2_console.block") + kRule5Block);
    std::vector<std::string> errors;
    for (const SyslogRecord &r : log.syslog()) {
        if (r.priority == 3) errors.push_back(r.text);
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "libsyslogng{sl_syslogng_addInstanceConf, 286}:Rule 3 not written: "
                         "Location \"" + injected +
                         "\": Log File Location has characters that are not allowed !!\n");
    expectSpawnedOnce();
    expectDaemonAccepts();
}

// Stored paths and addresses that the daemon would not open, or not tell
// apart from others, are each left out with one line, and the rules around
// them written; the boundary values next to them are written.
TEST_F(Startup, StoredRulesTheDaemonCannotTellApartOrOpenAreLeftOut) {
    const std::string location1004 = "/var/" + std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                     std::string(200, 'l') + "/" + std::string(200, 'l') + "/" +
                                     std::string(1004 - 5 - 4 * 201 - 6, 'l');
    ASSERT_EQ(location1004.size() + 1 + 5, 1004u);
    // Hexadecimal: zeros after a 0x pad nothing the daemon could misread.
    const std::string address63 = "0x" + std::string(54, '0') + "1.2.3.4";
    ASSERT_EQ(address63.size(), 63u);
    struct Case {
        const char *label;
        std::vector<StoredParam> rule;  // every field stored
        const char *param;              // empty: written
        std::string value;
        const char *message;
        bool written = false;  // with param: written all the same, the line says so
    };
    const auto file = [](const std::string &location, const std::string &name) {
        return std::vector<StoredParam>{{5, name}, {6, "0"}, {8, "user"}, {9, "file"}, {10, ""},
                                        {11, "0"}, {12, "err"}, {13, ""}, {14, location}};
    };
    const auto remote = [](const std::string &address) {
        return std::vector<StoredParam>{{5, ""}, {6, "0"}, {8, "user"}, {9, "remote"}, {10, address},
                                        {11, "514"}, {12, "err"}, {13, ""}, {14, ""}};
    };
    const Case cases[] = {
        {"part after dot dot", file("/var/log/..old", "a.log"), "Location", "/var/log/..old",
         sl::kLocationSpuriousMessage},
        {"dot dot part", file("/var/log/sub/..", "c.log"), "Location", "/var/log/sub/..",
         sl::kLocationSpuriousMessage},
        {"part ending in dot dot", file("/var/log/x..", "a.log"), "Location", "/var/log/x..",
         sl::kLocationSpuriousMessage},
        {"path one byte too long", file(location1004 + "l", "a.log"), "Location", location1004 + "l",
         sl::kPathTooLongMessage},
        {"address one byte too long", remote("0" + address63), "RemoteHost", "0" + address63,
         "IP Address is incorrect !!"},
        {"dot part", file("/var/log/.", "b.log"), "", "", ""},
        {"dots inside a part", file("/var/log/x..y", "e.log"), "", "", ""},
        {"longest path", file(location1004, "a.log"), "", "", ""},
        {"longest address", remote(address63), "", "", ""},
        // Read as octal by the daemon as it always was: kept, and told.
        {"zero-padded address", remote("127.0.0.010"), "RemoteHost", "127.0.0.010",
         sl::kAddressAmbiguousMessage, true},
    };
    daemonAbsent();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        FakeFramework db;
        db.addInstance(FakeFramework::instancePath(2), kRule2);
        db.addInstance(FakeFramework::instancePath(3), c.rule);
        db.addInstance(FakeFramework::instancePath(5), kRule5);
        setConf(stale);
        log.clear();
        EXPECT_EQ(startup(db), 0);
        std::vector<std::string> errors;
        for (const SyslogRecord &r : log.syslog()) {
            if (r.priority == 3) errors.push_back(r.text);
        }
        if (c.param[0] == '\0' || c.written) {
            EXPECT_NE(conf().find("#>>3>>"), std::string::npos);
            expectDaemonAccepts();
        } else {
            EXPECT_EQ(conf(), base + fixture("rule2_console.block") + kRule5Block);
        }
        if (c.param[0] == '\0') {
            EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
            continue;
        }
        const std::string lead = c.written ? "libsyslogng{sl_syslogng_setConf, 188}:Rule 3 written: "
                                           : "libsyslogng{sl_syslogng_addInstanceConf, 286}:Rule 3 not written: ";
        ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
        EXPECT_EQ(errors[0], lead + c.param + " \"" + c.value + "\": " + c.message + "\n");
    }
}

// The one-pass rebuild against the rule-by-rule path that the exported
// functions give, on one data model with duplicates, unsafe values, bad
// numbers and values carried over from one instance to the next.
TEST_F(Startup, OnePassWritesWhatTheRuleByRulePathWrites) {
    const std::vector<std::pair<std::string, std::vector<StoredParam>>> model = {
        {FakeFramework::instancePath(2), kRule2},
        {FakeFramework::instancePath(5), kRule5},
        {FakeFramework::instancePath(2), {{9, "telnet"}}},  // listed again: first one wins
        {"Device.DeviceInfo.VendorLogFile.0.", {{9, "console"}, {12, "err"}}},
        {"Device.DeviceInfo.VendorLogFile.-3.", {{9, "console"}}},  // same -202 as the one above
        {FakeFramework::instancePath(7), {{9, "file"}, {5, "a..b"}}},  // unsafe name
        {FakeFramework::instancePath(8), {{9, "remote"}, {10, "192.0.2.1"}, {11, "514"}}},
        // 8's address, on a port of its own.
        {FakeFramework::instancePath(9),
         {{9, "remote"}, {10, "192.0.2.1"}, {12, "crit"}, {13, "x'y`z<w>"}, {11, "515"}}},
        // 8's address and port: 8 has that destination.
        {FakeFramework::instancePath(10), {{9, "remote"}, {10, "192.0.2.001"}, {11, "514"}}},
        {FakeFramework::instancePath(11), {{9, "file"}, {5, "a.log"}, {14, "/var/log"}}},
        // 11's file, spelled otherwise.
        {FakeFramework::instancePath(12), {{9, "file"}, {5, "a.log"}, {14, "/var//log/"}}},
        // Too short (-200), and stores nothing: the empty record is a file rule without a name.
        {"Device.DeviceInfo", {}},
    };
    for (const auto &[instancePath, params] : model) framework.addInstance(instancePath, params);
    daemonAbsent();

    // Rule by rule: what setConf and one append per instance leave.
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    bool first = true;
    for (const auto &entry : model) {
        memset(&rule, 0, sizeof rule);  // each rule alone
        char copy[SL_TEXT_LEN] = {};
        snprintf(copy, sizeof copy, "%s", entry.first.c_str());
        const int32_t n = sl_syslogng_getObjInstanceNumber(copy, 3);
        sl_syslogng_getConfigFromDb(&rule, copy);
        if (first) {
            ASSERT_EQ(sl_syslogng_setConf(), SL_OK);
        }
        first = false;
        sl_syslogng_addInstanceConf(&rule, n, 0);
    }
    const std::string ruleByRule = conf();
    const std::vector<Record> ruleByRuleLog = records(log);

    setConf(stale);
    log.clear();
    EXPECT_EQ(startup(), 0);
    EXPECT_EQ(conf(), ruleByRule);
    EXPECT_EQ(records(log), ruleByRuleLog);
    EXPECT_NE(ruleByRule.find("#>>-202>>"), std::string::npos);
    EXPECT_EQ(ruleByRule.find("#>>7>>"), std::string::npos);
    EXPECT_NE(ruleByRule.find("match('x.y.z[<]w[>]')"), std::string::npos);
    EXPECT_EQ(ruleByRule.find("#>>10>>"), std::string::npos);
    EXPECT_NE(ruleByRule.find("#>>11>>"), std::string::npos);
    EXPECT_EQ(ruleByRule.find("#>>12>>"), std::string::npos);
    std::vector<Record> leftOut;
    for (const Record &r : ruleByRuleLog) {
        if (r.second.find("sl_syslogng_addInstanceConf") != std::string::npos) leftOut.push_back(r);
    }
    EXPECT_EQ(leftOut,
              (std::vector<Record>{
                  {3, "libsyslogng{sl_syslogng_addInstanceConf, 286}:Rule 7 not written: Name "
                      "\"a..b\": File name has characters that are not allowed !!\n"},
                  {3, "libsyslogng{sl_syslogng_addInstanceConf, 289}:Rule 10 not written: "
                      "192.0.2.1:514 is already used by rule 8\n"},
                  {3, "libsyslogng{sl_syslogng_addInstanceConf, 289}:Rule 12 not written: "
                      "/var/log/a.log is already used by rule 11\n"},
                  {3, "libsyslogng{sl_syslogng_addInstanceConf, 286}:Rule -200 not written: Name "
                      "\"\": File name required !!\n"},
              }));
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    expectDaemonAccepts();
}

// A rebuild that cannot finish keeps the old file; the daemon still runs
// with it, and the status says the new rules are not in force.
// Whichever allocation fails (the listing's head, the framework's records of
// the listing, the head that every rule's values are loaded into), the
// startup keeps the old file and says so in exactly one line. Later
// allocations are the scripted framework's own, which it does not survive.
TEST_F(Startup, EveryFailedAllocationIsLoggedOnce) {
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.addInstance(FakeFramework::instancePath(5), kRule5);
    daemonAbsent();
    for (unsigned nth = 1; nth <= 4; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        setConf(stale);
        kelto().reset();
        log.clear();
        help_testing_failAllocation(nth);
        startup();
        help_testing_failAllocation(0);
        EXPECT_EQ(conf(), stale);
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        if (log.syslog().size() != 1u) {
            ADD_FAILURE() << log.syslog().size() << " lines logged";
            for (const auto &line : log.syslog()) ADD_FAILURE() << line.text;
        }
    }
}

TEST_F(Startup, RebuildFailureKeepsTheOldFileAndStillStartsTheDaemon) {
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.addInstance(FakeFramework::instancePath(5), kRule5);
    const std::string setConfOpen =
        "libsyslogng{sl_syslogng_setConf, 192}:File /opt/brevok/etc/syslog-ng.conf open failed\n";
    const std::string setConfWrite =
        "libsyslogng{sl_syslogng_setConf, 197}:File /opt/brevok/etc/syslog-ng.conf write failed\n";
    struct Case {
        const char *label;
        size_t sizeLimit;    // 0: the temporary file cannot be made
        std::string logged;
    } cases[] = {
        {"no temporary file", 0, setConfOpen},
        {"disk full in the base section", 300, setConfWrite},
        {"disk full in the second block", base.size() + 200, setConfWrite},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        setConf(stale);
        kelto().reset();
        log.clear();
        daemonAbsent();
        if (c.sizeLimit == 0) makeDirs(scratch.tmpConfPath());
        int32_t status;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (c.sizeLimit != 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
            status = startup();
        }
        if (c.sizeLimit == 0) removeTree(scratch.tmpConfPath());
        EXPECT_EQ(status, SL_ERR_FILE_OPEN);
        EXPECT_EQ(conf(), stale);
        EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
        EXPECT_EQ(records(log), (std::vector<Record>{{3, c.logged}}));
        expectSpawnedOnce();
    }

    // A start that fails as well: its own result is the status.
    setConf(stale);
    kelto().reset();
    kelto().spawnResult = 3;
    makeDirs(scratch.tmpConfPath());
    {
        StreamCapture quiet(stderr, scratch.root() + "/stderr.out");
        EXPECT_EQ(startup(), 3);
    }
    EXPECT_EQ(conf(), stale);
}

}  // namespace
}  // namespace sltest
