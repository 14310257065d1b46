// The module log: threshold, sink mask, order of the sinks, and the exact bytes
// of a console line.
#include <cstdio>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "sl_log.h"
#include "sl_messages.h"

namespace sltest {
namespace {

constexpr char kReset[] = "\033[0m";

struct Style {
    int severity;
    const char *colour;
    const char *tag;
};
constexpr Style kStyles[] = {
    {SL_LOG_CRIT, "\033[31m", "CRITICAL"},
    {SL_LOG_ERR, "\033[38;5;214m", "ERROR"},
    {SL_LOG_DEBUG, "\033[0m", "DEBUG"},
};

// Where standard output stood each time the system log was handed a message:
// 0 means the console had not been written yet.
std::vector<long> g_consoleAtSyslog;
void (*g_recordSyslog)(int, const char *, va_list);

void syslogNotingConsole(int priority, const char *fmt, va_list args) {
    g_consoleAtSyslog.push_back(ftell(stdout));
    g_recordSyslog(priority, fmt, args);
}

class LogTest : public ModuleTest {
protected:
    LogTest() {
        g_consoleAtSyslog.clear();
        g_recordSyslog = g_slLogSeams.vsyslog;
        g_slLogSeams.vsyslog = syslogNotingConsole;
        log.fixLocalTime(5, 3, 2024, 14, 7, 9);
    }
    ~LogTest() override { g_slLogSeams.vsyslog = g_recordSyslog; }

    // Console bytes written while fn runs. No assertion may run inside fn:
    // its report would land in the captured output.
    std::string console(const std::function<void()> &fn) {
        log.startConsole(scratch.root());
        fn();
        return log.stopConsole();
    }

    void setControls(uint16_t level, uint16_t mask) {
        unlibsyslogngLogLevel = level;
        unlibsyslogngLogType = mask;
    }

    static void emit(int severity) { slLog(severity, "f", 1, SL_PREFIX "message %d\n", severity); }

    static std::string line(const Style &s, const std::string &stamp, const std::string &message) {
        return std::string(s.colour) + "<" + stamp + "> [" + s.tag + "] " + message + kReset;
    }
};

// Level lets a message of severity S through when S <= level.
struct ThresholdCase {
    uint16_t level;
    bool crit, err, debug;
};

TEST_F(LogTest, LevelLetsThroughSeveritiesUpToIt) {
    const ThresholdCase cases[] = {
        {0, false, false, false}, {1, false, false, false}, {2, true, false, false},
        {3, true, true, false},   {4, true, true, false},   {5, true, true, false},
        {6, true, true, false},   {7, true, true, true},    {65535, true, true, true},
    };
    for (const ThresholdCase &c : cases) {
        const bool expected[] = {c.crit, c.err, c.debug};
        for (size_t i = 0; i < 3; ++i) {
            const Style &s = kStyles[i];
            log.clear();
            setControls(c.level, 3);
            const std::string out = console([&] { emit(s.severity); });
            SCOPED_TRACE("level " + std::to_string(c.level) + ", severity " +
                         std::to_string(s.severity));
            EXPECT_EQ(log.syslog().size(), expected[i] ? 1u : 0u);
            EXPECT_EQ(!out.empty(), expected[i]) << out;
        }
    }
}

// Only bit values 1 (system log) and 2 (console) of the mask count.
TEST_F(LogTest, MaskSelectsSinksSystemLogFirst) {
    const std::string expectedLine =
        line(kStyles[1], "05-03-2024 14:07:09", "libsyslogng{f, 1}:message 3\n");
    for (uint16_t mask = 0; mask <= 9; ++mask) {
        const bool toSyslog = (mask & 1) != 0;
        const bool toConsole = (mask & 2) != 0;
        log.clear();
        g_consoleAtSyslog.clear();
        setControls(7, mask);
        const std::string out = console([] { emit(SL_LOG_ERR); });
        SCOPED_TRACE("mask " + std::to_string(mask));
        ASSERT_EQ(log.syslog().size(), toSyslog ? 1u : 0u);
        EXPECT_EQ(out, toConsole ? expectedLine : "");
        if (toSyslog) {
            EXPECT_EQ(log.syslog()[0].text, "libsyslogng{f, 1}:message 3\n");
            ASSERT_EQ(g_consoleAtSyslog.size(), 1u);
            EXPECT_EQ(g_consoleAtSyslog[0], 0L) << "console written before the system log";
        }
    }
}

// Priority is the bare severity: the host's facility applies, none is added.
TEST_F(LogTest, SystemLogPriorityIsTheSeverity) {
    setControls(7, 1);
    for (const Style &s : kStyles) emit(s.severity);
    ASSERT_EQ(log.syslog().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(log.syslog()[i].priority, kStyles[i].severity);
        EXPECT_EQ(log.syslog()[i].text,
                  "libsyslogng{f, 1}:message " + std::to_string(kStyles[i].severity) + "\n");
    }
}

TEST_F(LogTest, ConsoleLineBytesForEachStyle) {
    setControls(7, 2);
    for (const Style &s : kStyles) {
        const std::string out = console([&] {
            slLog(s.severity, "sl_syslogng_setConf", 192, SL_PREFIX "File %s open failed\n",
                  "/opt/brevok/etc/syslog-ng.conf");
        });
        EXPECT_EQ(out, line(s, "05-03-2024 14:07:09",
                            "libsyslogng{sl_syslogng_setConf, 192}:File "
                            "/opt/brevok/etc/syslog-ng.conf open failed\n"))
            << s.tag;
    }
    // The error line spelled out byte for byte, escape character included.
    const std::string out = console([] { slLog(SL_LOG_ERR, "f", 1, SL_PREFIX "x\n"); });
    EXPECT_EQ(out, "\x1b[38;5;214m<05-03-2024 14:07:09> [ERROR] libsyslogng{f, 1}:x\n\x1b[0m");
}

TEST_F(LogTest, FailedLocalTimeLeavesEmptyBrackets) {
    setControls(7, 2);
    log.failLocalTime();
    for (const Style &s : kStyles) {
        const std::string out = console([&] { emit(s.severity); });
        EXPECT_EQ(out, line(s, "", "libsyslogng{f, 1}:message " + std::to_string(s.severity) + "\n"));
    }
}

TEST_F(LogTest, ConsolePrintWritesOneLineWithTheGivenStyle) {
    const std::string out = console([] {
        slConsolePrint("\033[31m", "CRITICAL", SL_PREFIX "%s at %d\n", "HELP_CREATE_OBJ", 102,
                       "head", 7);
    });
    EXPECT_EQ(out, "\033[31m<05-03-2024 14:07:09> [CRITICAL] libsyslogng{HELP_CREATE_OBJ, 102}:"
                   "head at 7\n\033[0m");
}

TEST_F(LogTest, RealClockGivesDayMonthYearAndTime) {
    g_slLogSeams.localtime = ::localtime_r;  // the capture restores its own at the end
    setControls(7, 2);
    const std::string out = console([] { emit(SL_LOG_ERR); });
    const std::regex shape(
        "\x1b\\[38;5;214m<\\d{2}-\\d{2}-\\d{4} \\d{2}:\\d{2}:\\d{2}> \\[ERROR\\] "
        "libsyslogng\\{f, 1\\}:message 3\n\x1b\\[0m");
    EXPECT_TRUE(std::regex_match(out, shape)) << out;
}

// Outside text is a value: conversions in it are printed, never interpreted.
TEST_F(LogTest, ValueTextIsPrintedLiterally) {
    setControls(7, 3);
    const char *value = "%s%n%d%%";
    const std::string out = console([&] { slLog(SL_MSG_SETCONF_OPEN, value); });
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].text, "libsyslogng{sl_syslogng_setConf, 192}:File %s%n%d%% open failed\n");
    EXPECT_EQ(out, line(kStyles[1], "05-03-2024 14:07:09",
                        "libsyslogng{sl_syslogng_setConf, 192}:File %s%n%d%% open failed\n"));
}

}  // namespace
}  // namespace sltest
