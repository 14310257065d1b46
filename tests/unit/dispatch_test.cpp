// The entry point: descriptor, log-setting refresh, the flag order that picks
// one operation, the stop operation and unsupported requests.
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "sl_log.h"

namespace sltest {
namespace {

constexpr int32_t kUntouched = 4711;  // status as the framework left it
constexpr char kServed[] = "Device.DeviceInfo.VendorLogFile.";
constexpr char kPriorConf[] = "# conf as it stood\n";

class DispatchTest : public ModuleTest {
protected:
    DispatchTest() {
        memset(&request, 0, sizeof request);
        request.serviceId = 42;
        request.objList = objects.head();
        request.paramList = notifyParams.head();
        request.status = kUntouched;
        pxSlToCall = nullptr;
    }

    int32_t send(uint32_t flags) {
        request.opFlags = flags;
        return sl_syslogng_handler(framework.table(), &request);
    }

    bool killed(int sig) const {
        for (const KeltoCall &c : KeltoDouble::instance().calls) {
            if (c.kind == KeltoCall::KillAll && c.text == "syslog-ng" && c.number == sig) return true;
        }
        return false;
    }
    bool startupAsked() const {
        for (const DbCall &c : framework.dbCalls) {
            if (c.path == kServed && c.flags == SL_DB_LIST_INSTANCES) return true;
        }
        return false;
    }

    SlRequest request;
    ObjList objects;  // empty: a rule change has nothing to validate
    NotifyParams notifyParams;
};

TEST_F(DispatchTest, DescriptorWords) {
    EXPECT_STREQ(_sl_id.moduleName, "sl_syslogng");
    EXPECT_EQ(_sl_id.word1, 10u);
    EXPECT_EQ(_sl_id.word2, 0u);
    EXPECT_EQ(_sl_id.supportedList, supported);
    EXPECT_EQ(_sl_id.supportedCount, 1u);
    EXPECT_EQ(_sl_id.dependsList, depends);
    EXPECT_EQ(_sl_id.dependsCount, 0u);
    for (uint32_t word : _sl_id.word7to10) EXPECT_EQ(word, 0u);
    EXPECT_EQ(_sl_id.notifyList, notify);
    EXPECT_EQ(_sl_id.notifyCount, 1u);
    EXPECT_EQ(_sl_id.word13, 0u);
    EXPECT_STREQ(supported[0], "Device.DeviceInfo.VendorLogFile.");
    EXPECT_EQ(notify[0], 99u);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(sizeof _sl_id, 14u * 4u);
    }
}

// What each operation leaves behind, independent of how it does its work:
// startup asks the database for the served object's instances; stop kills
// with 9 and deletes the file; a rule change over an empty list stores 0 and
// sends 1; a notification sends 1 and leaves the status alone.
enum class Op { Startup, Stop, RuleChange, Notify };

struct FlagCase {
    uint32_t flags;
    Op op;
};

TEST_F(DispatchTest, FirstFlagInOrderFourEightTwoSixteenRunsAlone) {
    const FlagCase cases[] = {
        {4, Op::Startup},     {8, Op::Stop},        {2, Op::RuleChange}, {16, Op::Notify},
        {6, Op::Startup},     {24, Op::Stop},       {18, Op::RuleChange}, {12, Op::Startup},
        {30, Op::Startup},    {26, Op::Stop},       {0xFFFFFFFFu, Op::Startup},
        {0x80000010u, Op::Notify},
    };
    for (const FlagCase &c : cases) {
        SCOPED_TRACE("opFlags " + std::to_string(c.flags));
        kelto().reset();
        framework.dbCalls.clear();
        request.status = kUntouched;
        pxSlToCall = nullptr;
        setConf(kPriorConf);

        send(c.flags);

        EXPECT_EQ(pxSlToCall, framework.table());
        const auto &calls = kelto().calls;
        // Every operation talks to the process library exactly once.
        EXPECT_EQ(calls.size(), 1u);
        switch (c.op) {
            case Op::Startup:
                EXPECT_TRUE(startupAsked());
                EXPECT_EQ(framework.dbCalls.size(), 1u);
                EXPECT_FALSE(killed(SIGKILL));
                EXPECT_TRUE(fileExists(scratch.confPath()));
                EXPECT_EQ(request.status, 0);
                break;
            case Op::Stop:
                EXPECT_TRUE(killed(SIGKILL));
                EXPECT_FALSE(fileExists(scratch.confPath()));
                EXPECT_TRUE(framework.dbCalls.empty());
                EXPECT_EQ(request.status, 0);
                break;
            case Op::RuleChange:
                EXPECT_TRUE(killed(SIGHUP));
                EXPECT_TRUE(framework.dbCalls.empty());
                EXPECT_EQ(conf(), kPriorConf);
                EXPECT_EQ(request.status, 0);
                break;
            case Op::Notify:
                EXPECT_TRUE(killed(SIGHUP));
                EXPECT_TRUE(framework.dbCalls.empty());
                EXPECT_EQ(conf(), kPriorConf);
                EXPECT_EQ(request.status, kUntouched);
                break;
        }
    }
}

// None of the four bits: status -10, the whole word in the debug message, and
// no operation runs.
TEST_F(DispatchTest, UnsupportedFlagsGiveMinusTenAndReportTheWholeWord) {
    const struct {
        uint32_t flags;
        const char *reported;
    } cases[] = {{0, "0"}, {1, "1"}, {32, "32"}, {33, "33"}, {0xFFFFFFE1u, "-31"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reported);
        log.clear();
        kelto().reset();
        request.status = kUntouched;
        pxSlToCall = nullptr;
        unlibsyslogngLogLevel = 7;
        unlibsyslogngLogType = 1;
        setConf(kPriorConf);

        EXPECT_EQ(send(c.flags), -10);

        EXPECT_EQ(request.status, -10);
        EXPECT_EQ(pxSlToCall, framework.table());
        ASSERT_EQ(log.syslog().size(), 1u);
        EXPECT_EQ(log.syslog()[0].priority, 7);
        EXPECT_EQ(log.syslog()[0].text,
                  std::string("libsyslogng{sl_syslogng_handler, 359}:Operation not supported by "
                              "this SL. Received Operation Code: ") +
                      c.reported + "\n");
        EXPECT_TRUE(kelto().calls.empty());
        EXPECT_TRUE(framework.dbCalls.empty());
        EXPECT_EQ(conf(), kPriorConf);
    }
}

TEST_F(DispatchTest, UnsupportedFlagsAtTheInitialLevelLogNothing) {
    send(32);
    EXPECT_EQ(request.status, -10);
    EXPECT_TRUE(log.syslog().empty());
}

struct SettingCase {
    uint32_t setting;
    uint16_t level, mask;
    uint32_t calls;
};

TEST_F(DispatchTest, LogSettingReplacesLevelAndMask) {
    const SettingCase cases[] = {
        {73, 7, 3, 3},
        {5, 0, 5, 3},
        {0, 5, 1, 1},            // no setting: controls as they were
        {655375, 1, 5, 3},       // 65537 tens: the 16-bit level keeps the low bits
    };
    for (const SettingCase &c : cases) {
        SCOPED_TRACE("setting " + std::to_string(c.setting));
        unlibsyslogngLogLevel = 5;
        unlibsyslogngLogType = 1;
        framework.logSetting = c.setting;
        framework.logSettingCalls = 0;
        send(32);
        EXPECT_EQ(unlibsyslogngLogLevel, c.level);
        EXPECT_EQ(unlibsyslogngLogType, c.mask);
        EXPECT_EQ(framework.logSettingCalls, c.calls);
    }
}

TEST_F(DispatchTest, SettingStaysUntilAnotherNonZeroOneArrives) {
    framework.logSetting = 73;
    send(32);
    framework.logSetting = 0;
    send(32);
    EXPECT_EQ(unlibsyslogngLogLevel, 7);
    EXPECT_EQ(unlibsyslogngLogType, 3);
    framework.logSetting = 21;
    send(32);
    EXPECT_EQ(unlibsyslogngLogLevel, 2);
    EXPECT_EQ(unlibsyslogngLogType, 1);
}

// A call table of its own that answers a scripted sequence and records the
// service ids it was asked with.
std::vector<uint32_t> g_answers;
std::vector<uint16_t> g_askedIds;
uint32_t scriptedSetting(uint16_t serviceId) {
    g_askedIds.push_back(serviceId);
    if (g_askedIds.size() > g_answers.size()) return 0;
    return g_answers[g_askedIds.size() - 1];
}

// The first answer only says whether a setting exists; the level comes from
// the second, the mask from the third.
TEST_F(DispatchTest, LevelFromSecondAnswerMaskFromThirdSameServiceId) {
    SlCallTable table{};
    table.getLogSetting = scriptedSetting;
    g_answers = {99, 47, 64};
    g_askedIds.clear();
    request.opFlags = 32;
    sl_syslogng_handler(&table, &request);
    EXPECT_EQ(unlibsyslogngLogLevel, 4);
    EXPECT_EQ(unlibsyslogngLogType, 4);
    EXPECT_EQ(g_askedIds, (std::vector<uint16_t>{42, 42, 42}));
    EXPECT_EQ(pxSlToCall, &table);
}

// The new controls already apply to the request that brought them.
TEST_F(DispatchTest, SettingAppliesBeforeTheDispatch) {
    framework.logSetting = 71;
    send(0);
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].priority, SL_LOG_DEBUG);
}

TEST_F(DispatchTest, StopWithoutDaemonOrFileGivesZero) {
    ASSERT_FALSE(fileExists(scratch.confPath()));
    send(8);
    EXPECT_EQ(request.status, 0);
    ASSERT_EQ(kelto().calls.size(), 1u);
    EXPECT_EQ(kelto().calls[0].kind, KeltoCall::KillAll);
    EXPECT_EQ(kelto().calls[0].text, "syslog-ng");
    EXPECT_EQ(kelto().calls[0].number, 9);
    EXPECT_FALSE(fileExists(scratch.confPath()));
}

TEST_F(DispatchTest, StopDeletesTheFileAndLeavesTheTemporaryCopy) {
    setConf(kPriorConf);
    writeFile(scratch.tmpConfPath(), "tmp\n");
    kelto().killAllResult = -1;  // nothing could be signalled: still 0
    send(8);
    EXPECT_EQ(request.status, 0);
    EXPECT_FALSE(fileExists(scratch.confPath()));
    EXPECT_EQ(readFile(scratch.tmpConfPath()), "tmp\n");
    EXPECT_TRUE(killed(SIGKILL));
}

}  // namespace
}  // namespace sltest

namespace sltest {
namespace {

// The entry point returns what the operation wrote into status, never what
// the process library answered; a notification writes none and returns 0.
TEST_F(DispatchTest, ReturnValueIsTheStatusWritten) {
    const struct {
        uint32_t flags;
        int32_t returned;
        bool writesStatus;
    } cases[] = {
        {SL_OP_INIT, 0, true},   {SL_OP_UNINIT, 0, true},
        {SL_OP_MODIFY, 0, true}, {SL_OP_NOTIFY, 0, false},
        {0, SL_ERR_UNSUPPORTED_OP, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flags);
        kelto().reset();
        kelto().killAllResult = 7;  // processes signalled, as the library counts them
        request.status = kUntouched;
        setConf(kPriorConf);
        EXPECT_EQ(send(c.flags), c.returned);
        EXPECT_EQ(request.status, c.writesStatus ? c.returned : kUntouched);
    }
}

}  // namespace
}  // namespace sltest

