// Live-log notifications through the entry point: web blocks appended and cut
// out, values carried from one parameter to the next, and one hang-up signal
// per notification whatever it holds. Process calls go to the recording double.
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "stored_rules.h"

namespace sltest {
namespace {

// Placed in the status field before each call. The handler is expected to leave a notification's
// status alone, so any other value written there, a success code included, would show up as a
// difference.
constexpr int32_t kUntouched = 12345;

// Rule 2 as stored: source both, console, info, a filter text.

const char kWeb26[] = R"cfg(

#>>2_6_web>>
destination d_2_6_web { unix-dgram("/tmp/2_6.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
filter f_2 { match('eth0\:\ link\ down'); };
log {source(src); filter(f_info); filter(f_2); destination(d_2_6_web); };
log {source(kernsrc); filter(f_kern); filter(f_info); filter(f_2); destination(d_2_6_web); };
#<<2_6_web<<
)cfg";

using Params = std::vector<std::pair<std::string, std::string>>;

// Each test starts with rule 2 already stored in the fake framework, while the configuration file
// is left for the test to write with setConf. Expected files are built by joining text pieces, so
// every comparison is byte for byte, blank lines included.
class Notify : public ModuleTest {
protected:
    Notify() { framework.addInstance(FakeFramework::instancePath(2), kRule2); }

    // Must stay declared ahead of rule2: members are initialised in declaration order, and rule2
    // is built from this string.
    std::string base = fixture("base.conf");
    std::string rule2 = base + fixture("rule2_console.block");
    std::string web25 = fixture("web_2_5.block");
    const std::string path2 = FakeFramework::instancePath(2);

    // Sends one notification; it must leave status alone and signal the
    // daemon exactly once, with nothing started.
    void notify(const Params &params, uint32_t id = 99) {
        // Parameters go in one by one and in order, with repeated names kept, because the handler
        // acts on them as a sequence: each Action uses the Objname and ConnInstance given before
        // it. The list has to outlive the handler call, which walks it through the request.
        NotifyParams list;
        for (const auto &p : params) list.add(p.first, p.second);
        SlRequest request{};
        request.opFlags = SL_OP_NOTIFY;
        request.notifyId = id;
        request.paramList = list.head();
        request.status = kUntouched;
        // Drops calls recorded by earlier notifications, so the count of one below belongs to this
        // call alone. Tests that notify several times rely on this.
        kelto().reset();

        sl_syslogng_handler(framework.table(), &request);

        EXPECT_EQ(request.status, kUntouched);
        // Stops here if the count is wrong, since the lines below index the first call. It leaves
        // only this helper; the calling test runs on and still makes its own checks.
        ASSERT_EQ(kelto().calls.size(), 1u);
        EXPECT_EQ(kelto().calls[0].kind, KeltoCall::KillAll);
        EXPECT_EQ(kelto().calls[0].text, "syslog-ng");
        // Signal number 1 is SIGHUP, the hang-up signal that syslog-ng answers by rereading its
        // configuration.
        EXPECT_EQ(kelto().calls[0].number, 1);
    }

    void expectDaemonAccepts() { EXPECT_DAEMON_ACCEPTS(scratch.confPath(), scratch.root()); }
};

TEST_F(Notify, AddAppendsTheWebBlockAndDelCutsItOutAgain) {
    setConf(rule2);

    notify({{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Add"}});
    EXPECT_EQ(conf(), rule2 + web25);
    expectDaemonAccepts();

    notify({{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Del"}});
    // Del has to remove the two newlines ahead of the start marker as well as the block itself.
    // Leaving them behind would make the file grow a little with each viewing of the log.
    EXPECT_EQ(conf(), rule2);
    EXPECT_FALSE(fileExists(scratch.tmpConfPath()));
    expectDaemonAccepts();
}

TEST_F(Notify, TwoConnectionsOfOneRuleGetTheirOwnSockets) {
    setConf(rule2);

    // One notification may act more than once; the rule stays loaded.
    notify({{"Objname", path2},
            {"ConnInstance", "5"},
            {"Action", "Add"},
            {"ConnInstance", "6"},
            {"Action", "Add"}});
    // Blocks stand in the order of the Add actions. The socket, the destination and the markers
    // carry both numbers, 2_5 and 2_6, while the filter name carries only the rule's, f_2.
    EXPECT_EQ(conf(), rule2 + web25 + kWeb26);
    expectDaemonAccepts();

    notify({{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Del"}});
    // The block cut out here stands in the middle of the file, so this also shows that removal
    // stops at the block's own end marker and leaves the following one whole.
    EXPECT_EQ(conf(), rule2 + kWeb26);
    expectDaemonAccepts();
}

// Adding is expected to leave one copy of a block however often it is repeated, and deleting what
// is absent is expected to change nothing. The signal is still sent in both situations, which
// notify checks on each call.
TEST_F(Notify, RepeatedAddAndAbsentDelLeaveTheBytesAsTheyWere) {
    struct Case {
        const char *label;
        std::string before;
        std::vector<Params> notifications;
        std::string after;
    };
    const Params add5 = {{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Add"}};
    const Params del5 = {{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Del"}};
    // Rule 2 matches but connection 7 does not: the file holds markers for 2_5, and a deletion
    // that looked at the rule number alone would take that block away.
    const Params del7 = {{"Objname", path2}, {"ConnInstance", "7"}, {"Action", "Del"}};
    const Case cases[] = {
        {"add twice, two notifications", rule2, {add5, add5}, rule2 + web25},
        {"add twice, one notification",
         rule2,
         {{{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Add"}, {"Action", "Add"}}},
         rule2 + web25},
        {"del of an absent block", rule2, {del5}, rule2},
        {"del of another connection's block", rule2 + web25, {del7}, rule2 + web25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        setConf(c.before);
        for (const Params &n : c.notifications) notify(n);
        EXPECT_EQ(conf(), c.after);
        expectDaemonAccepts();
    }
}

TEST_F(Notify, OnlyTheExactActionWordsAct) {
    // Taken as "Add", connection 6 would gain a block; taken as "Del",
    // connection 5 would lose its block.
    for (const char *action : {"add", "del", "ADD", "DEL", "Add ", " Del", "Delete", ""}) {
        SCOPED_TRACE(std::string("Action \"") + action + "\"");
        // Written afresh for each word, so that a word wrongly acted upon cannot affect the result
        // for the next one.
        setConf(rule2 + web25);
        notify({{"Objname", path2},
                {"ConnInstance", "6"},
                {"Action", action},
                {"ConnInstance", "5"},
                {"Action", action}});
        EXPECT_EQ(conf(), rule2 + web25);
    }
    expectDaemonAccepts();
}

TEST_F(Notify, OtherNotificationIdsWriteNothingButStillSignal) {
    // The neighbours of 99, the id that notify sends by default, are among these, so a range check
    // in place of an exact comparison would be noticed.
    for (uint32_t id : {0u, 16u, 98u, 100u}) {
        SCOPED_TRACE(id);
        setConf(rule2 + web25);
        // Under the acting id, this call would append a 2_6 block and the next would cut out the
        // 2_5 block. Either one would break the comparison below.
        notify({{"Objname", path2}, {"ConnInstance", "6"}, {"Action", "Add"}}, id);
        notify({{"Objname", path2}, {"ConnInstance", "5"}, {"Action", "Del"}}, id);
        EXPECT_EQ(conf(), rule2 + web25);
        // The stored rule must not even be looked up for these ids; an unchanged file alone would
        // not show that.
        EXPECT_TRUE(framework.dbCalls.empty());
    }
    expectDaemonAccepts();
}

TEST_F(Notify, ActionBeforeAnyObjnameUsesTheZeroFilledRecord) {
    struct Case {
        const char *label;
        Params add;
        Params del;
        std::string block;
    };
    // Without an Objname the rule number is -1, and without a ConnInstance the connection is 0,
    // hence the marker -1_0_web. An Objname ending in instance 0 gives -202 instead. The
    // zero-filled record selects the kernel source and the debug level, and its empty filter text
    // means that no filter line is written.
    const Case cases[] = {
        {"nothing before the action",
         {{"Action", "Add"}},
         {{"Action", "Del"}},
         R"cfg(

#>>-1_0_web>>
destination d_-1_0_web { unix-dgram("/tmp/-1_0.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_-1_0_web); };
#<<-1_0_web<<
)cfg"},
        {"connection only",
         {{"ConnInstance", "7"}, {"Action", "Add"}},
         {{"ConnInstance", "7"}, {"Action", "Del"}},
         R"cfg(

#>>-1_7_web>>
destination d_-1_7_web { unix-dgram("/tmp/-1_7.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_-1_7_web); };
#<<-1_7_web<<
)cfg"},
        {"unstored instance with a bad number",
         {{"Objname", "Device.DeviceInfo.VendorLogFile.0."}, {"ConnInstance", "5"}, {"Action", "Add"}},
         {{"Objname", "Device.DeviceInfo.VendorLogFile.0."}, {"ConnInstance", "5"}, {"Action", "Del"}},
         R"cfg(

#>>-202_5_web>>
destination d_-202_5_web { unix-dgram("/tmp/-202_5.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
log {source(kernsrc); filter(f_kern); filter(f_debug); destination(d_-202_5_web); };
#<<-202_5_web<<
)cfg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        setConf(rule2);
        notify(c.add);
        EXPECT_EQ(conf(), rule2 + c.block);
        expectDaemonAccepts();
        // Del must arrive at the same unusual numbers as Add did, or the block would stay in the
        // file for good.
        notify(c.del);
        EXPECT_EQ(conf(), rule2);
        expectDaemonAccepts();
    }
}

TEST_F(Notify, LaterObjnameKeepsWhatItDoesNotStore) {
    // Rule 3 stores source and level only; rule 9 is not stored at all. Both
    // keep rule 2's filter text, escaped from the user's text each time, and
    // the connection number carries over too.
    framework.addInstance(FakeFramework::instancePath(3), {{8, "user"}, {12, "err"}});
    setConf(rule2);

    notify({{"Objname", path2},
            {"ConnInstance", "5"},
            {"Action", "Add"},
            {"Objname", FakeFramework::instancePath(3)},
            {"Action", "Add"},
            {"Objname", FakeFramework::instancePath(9)},
            {"Action", "Add"}});
    // Rule 3 replaces the source and level of rule 2, which turns both and info into user and err,
    // so one log line remains where rule 2 had two. Rule 9 stores nothing and therefore takes
    // those values from rule 3. Escaping text that was already escaped would double the
    // backslashes in f_3 and f_9.
    EXPECT_EQ(conf(), rule2 + web25 + R"cfg(

#>>3_5_web>>
destination d_3_5_web { unix-dgram("/tmp/3_5.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
filter f_3 { match('eth0\:\ link\ down'); };
log {source(src); filter(f_err); filter(f_3); destination(d_3_5_web); };
#<<3_5_web<<


#>>9_5_web>>
destination d_9_5_web { unix-dgram("/tmp/9_5.sock" template("$DATE $PROGRAM:$LEVEL - $MSG\n") template_escape(no)); };
filter f_9 { match('eth0\:\ link\ down'); };
log {source(src); filter(f_err); filter(f_9); destination(d_9_5_web); };
#<<9_5_web<<
)cfg");
    expectDaemonAccepts();
}

}  // namespace
}  // namespace sltest

namespace sltest {
namespace {

// A live view has no status to carry a failed edit: each failure is logged
// once, where it is found, and the file stays as it was.
TEST_F(Notify, FailedEditOfALiveViewIsLoggedOnce) {
    struct Case {
        const char *label;
        const char *action;
        bool fileExists;
        std::string logged;
    };
    // The log names these paths without the scratch root in front. The local name also hides the
    // fixture's conf() inside this test, which is why the file is read back with readFile below.
    const std::string conf = "/opt/brevok/etc/syslog-ng.conf";
    const std::string tmp = "/opt/brevok/etc/syslog-ng-tmp.conf";
    const Case cases[] = {
        {"Add without a temporary file", "Add", true,
         "libsyslogng{sl_syslogng_addInstanceConf, 281}:File " + conf + " open failed\n"},
        {"Del without a temporary file", "Del", true,
         "libsyslogng{sl_syslogng_removeInstanceConf, 416}:File " + tmp + " open failed\n"},
        {"Del without a file", "Del", false,
         "libsyslogng{sl_syslogng_removeInstanceConf, 410}:File " + conf + " open failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A previous case may have left a directory at this path, which unlink could not remove.
        // The configuration file goes too, so that the case without a file really starts with
        // none.
        removeTree(scratch.tmpConfPath());
        unlink(scratch.confPath().c_str());
        if (c.fileExists) {
            setConf(rule2 + web25);
            // Opening a directory for writing fails even for root, whereas a permission bit would
            // not stop a test run as root.
            makeDirs(scratch.tmpConfPath());  // a directory where the temporary file would go
        }
        // Cleared after the setup, so that the exact comparison below sees only what the
        // notification logged.
        log.clear();
        // The checks inside notify hold for failures too: the status stays untouched and the
        // daemon is still signalled once.
        notify({{"Objname", path2}, {"ConnInstance", "5"}, {"Action", c.action}});
        EXPECT_EQ(records(log), (std::vector<Record>{{3, c.logged}}));
        if (c.fileExists) {
            EXPECT_EQ(readFile(scratch.confPath()), rule2 + web25);
        } else {
            EXPECT_FALSE(fileExists(scratch.confPath()));
        }
    }
    removeTree(scratch.tmpConfPath());
}

}  // namespace
}  // namespace sltest
