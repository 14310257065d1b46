/*
 * Diverts the system log and local time through g_slLogSeams while a LogCapture exists, and can
 * collect stdout in a file. The constructor installs the hooks and the destructor puts the libc
 * functions back. The hooks are plain functions, so records and clock state are file-wide and two
 * captures must not be alive at once.
 */
#include "log_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <syslog.h>

#include "files.h"
#include "sl_log.h"

namespace sltest {

namespace {
std::vector<SyslogRecord> g_records;
struct tm g_fixed;
enum class Clock { Real, Fail, Fixed } g_clock = Clock::Real;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void recordSyslog(int priority, const char *fmt, va_list args) {
    // Text past 4095 bytes is cut off by vsnprintf.
    char text[4096];
    vsnprintf(text, sizeof text, fmt, args);
    g_records.push_back({priority, text});
}
#pragma GCC diagnostic pop

struct tm *testLocalTime(const time_t *clock, struct tm *out) {
    switch (g_clock) {
        case Clock::Fail:
            return nullptr;
        case Clock::Fixed:
            *out = g_fixed;
            return out;
        case Clock::Real:
            break;
    }
    return localtime_r(clock, out);
}
}  // namespace

LogCapture::LogCapture() {
    // Cleared here, not in the destructor, so a capture starts empty whatever an earlier one
    // recorded.
    g_records.clear();
    g_clock = Clock::Real;
    g_slLogSeams.vsyslog = recordSyslog;
    g_slLogSeams.localtime = testLocalTime;
}

LogCapture::~LogCapture() {
    console_.reset();
    g_slLogSeams.vsyslog = ::vsyslog;
    g_slLogSeams.localtime = ::localtime_r;
    g_clock = Clock::Real;
}

const std::vector<SyslogRecord> &LogCapture::syslog() const { return g_records; }
void LogCapture::clear() { g_records.clear(); }
void LogCapture::failLocalTime() { g_clock = Clock::Fail; }

void LogCapture::fixLocalTime(int day, int month, int year, int hour, int min, int sec) {
    g_fixed = {};
    g_fixed.tm_mday = day;
    // struct tm counts months from 0 and years from 1900: month 3 of 2024 is stored as 2 and 124.
    g_fixed.tm_mon = month - 1;
    g_fixed.tm_year = year - 1900;
    g_fixed.tm_hour = hour;
    g_fixed.tm_min = min;
    g_fixed.tm_sec = sec;
    g_clock = Clock::Fixed;
}

void LogCapture::startConsole(const std::string &dir) {
    console_ = std::make_unique<StreamCapture>(stdout, dir + "/console.out");
}

std::string LogCapture::stopConsole() {
    // Without a started console, or on a second stop, the answer is an empty string.
    if (!console_) return "";
    const std::string bytes = console_->stop();
    console_.reset();
    return bytes;
}

std::string formatted(const char *fmt, ...) {
    char text[4096];
    va_list args;
    va_start(args, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(text, sizeof text, fmt, args);
#pragma GCC diagnostic pop
    va_end(args);
    return text;
}

}  // namespace sltest
