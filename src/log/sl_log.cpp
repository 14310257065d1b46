/*
 * Filters a diagnostic by severity and sends it to the system log, the console or both, as two
 * global settings direct. slLogEmit makes those decisions, and a table of styles supplies the
 * console colour and tag. The error number is saved and put back around the sinks, because a
 * format may expand it and the calls in between may change it. slConsolePrint shares the console
 * path but skips the level and sink checks.
 */
#include "sl_log.h"

#include <sys/time.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "syslogng.h"

uint16_t unlibsyslogngLogLevel = kSlInitialLogLevel;
uint16_t unlibsyslogngLogType = kSlInitialLogType;

#ifdef SL_TEST_HOOKS
SlLogSeams g_slLogSeams = {::vsyslog, ::localtime_r};
#define SL_SYS_VSYSLOG g_slLogSeams.vsyslog
#define SL_SYS_LOCALTIME g_slLogSeams.localtime
#else
#define SL_SYS_VSYSLOG ::vsyslog
#define SL_SYS_LOCALTIME ::localtime_r
#endif

namespace {

constexpr char kReset[] = "\033[0m";

struct ConsoleStyle {
    int severity;
    const char *colour;
    const char *tag;
};

constexpr ConsoleStyle kStyles[] = {
    {SL_LOG_CRIT, "\033[31m", "CRITICAL"},
    {SL_LOG_ERR, "\033[38;5;214m", "ERROR"},
    {SL_LOG_DEBUG, kReset, "DEBUG"},
};

const ConsoleStyle *styleOf(int severity) {
    for (const ConsoleStyle &s : kStyles) {
        if (s.severity == severity) return &s;
    }
    return nullptr;
}

// Formats are message-table literals that slLog has already checked; the
// va_list forwarding hides that from the compiler.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void consoleLine(const char *colour, const char *tag, const char *fmt, va_list args) {
    const int err = errno;  // for "%m" in fmt, after the clock calls below
    char prefix[256];
    char stamp[50];
    memset(prefix, 0, sizeof prefix);
    memset(stamp, 0, sizeof stamp);

    struct timeval now {};
    gettimeofday(&now, nullptr);
    const time_t seconds = now.tv_sec;
    struct tm local {};
    // If the conversion fails, the stamp stays empty and the line is still printed, with "<>" in
    // its place.
    if (SL_SYS_LOCALTIME(&seconds, &local) != nullptr) {
        strftime(stamp, sizeof stamp, "%d-%m-%Y %T", &local);
    }
    snprintf(prefix, sizeof prefix, "%s<%s> [%s] ", colour, stamp, tag);

    fputs(prefix, stdout);
    errno = err;
    vfprintf(stdout, fmt, args);
    fputs(kReset, stdout);
    fflush(stdout);
}

void systemLog(int severity, const char *fmt, va_list args) {
    SL_SYS_VSYSLOG(severity, fmt, args);
}
#pragma GCC diagnostic pop

}  // namespace

void slConsolePrint(const char *colour, const char *tag, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    consoleLine(colour, tag, fmt, args);
    va_end(args);
}

void slLogEmit(int severity, const char *fmt, ...) {
    // A higher setting lets more through: at the initial level 5, severities 2 and 3 pass and 7 is
    // dropped.
    if (severity < 0 || unlibsyslogngLogLevel < static_cast<unsigned>(severity)) return;
    const ConsoleStyle *style = styleOf(severity);
    if (style == nullptr) return;  // the module raises only severities 2, 3 and 7

    // Both sinks expand "%m" from the error number of the failure being
    // reported, whatever the first sink did to it.
    const int err = errno;
    va_list args;
    va_start(args, fmt);
    if ((unlibsyslogngLogType & kSlSinkSyslog) != 0) {
        // The system log consumes the list it is given, so it gets a copy and args stays unread
        // for the console.
        va_list copy;
        va_copy(copy, args);
        systemLog(severity, fmt, copy);
        va_end(copy);
        errno = err;
    }
    // The sinks are independent bits: type 1 reaches the system log alone, 2 the console alone, 3
    // both, and 0 neither.
    if ((unlibsyslogngLogType & kSlSinkConsole) != 0) {
        consoleLine(style->colour, style->tag, fmt, args);
        errno = err;
    }
    va_end(args);
}
