// The module's diagnostic log: system log and/or a coloured console line.
#pragma once

#include <cstdarg>
#include <ctime>

enum : int {
    SL_LOG_CRIT = 2,
    SL_LOG_ERR = 3,
    SL_LOG_DEBUG = 7
};

// Initial log controls, before the framework sends a setting.
inline constexpr unsigned kSlInitialLogLevel = 5;
inline constexpr unsigned kSlInitialLogType = 1;

// Sink bits of unlibsyslogngLogType.
inline constexpr unsigned kSlSinkSyslog = 1;
inline constexpr unsigned kSlSinkConsole = 2;

// Emits one message when the level lets it through. The format's prefix
// "libsyslogng{%s, %d}:" consumes the function name and the line first, so they
// travel as the format's first values and the compiler checks all of them.
void slLogEmit(int severity, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// slLog(severity, function name, line, format, values...). Used with the entries
// of the message table, which supply the first four: slLog(SL_MSG_X, value).
// fmt is always a literal; outside text only ever arrives as a value.
#define slLog(...) SL_LOG_ARGS_(__VA_ARGS__)
#define SL_LOG_ARGS_(severity, func, line, fmt, ...) \
    slLogEmit((severity), fmt, (func), (line), ##__VA_ARGS__)

// Writes one console line: colour, <timestamp>, [tag], the message, reset.
void slConsolePrint(const char *colour, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef SL_TEST_HOOKS
// Test builds route the two system calls through replaceable functions.
struct SlLogSeams {
    void (*vsyslog)(int priority, const char *fmt, va_list args);
    struct tm *(*localtime)(const time_t *clock, struct tm *out);
};
extern SlLogSeams g_slLogSeams;
#endif
