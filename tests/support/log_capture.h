// Captures what the module log writes: system-log records and console bytes.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "stream_capture.h"

namespace sltest {

struct SyslogRecord {
    int priority;
    std::string text;  // the message with its values filled in
};

class LogCapture {
public:
    LogCapture();   // routes the system log here; the console stays as it is
    ~LogCapture();  // restores both
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const std::vector<SyslogRecord> &syslog() const;
    void clear();

    // Local time: real, failing, or a fixed broken-down time.
    void failLocalTime();
    void fixLocalTime(int day, int month, int year, int hour, int min, int sec);

    // Console: redirects standard output to a file in dir until stopConsole().
    void startConsole(const std::string &dir);
    std::string stopConsole();

private:
    std::unique_ptr<StreamCapture> console_;
};

// The text a message yields with its values, as the log formats it.
std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A system-log record as (priority, text), for comparing whole sequences.
using Record = std::pair<int, std::string>;

// What a message table entry yields with its values: expectedRecord(SL_MSG_X, values...).
template <typename... Values>
Record expectedRecord(int severity, const char *func, int line, const char *fmt, Values... values) {
    return {severity, formatted(fmt, func, line, values...)};
}

inline std::vector<Record> records(const LogCapture &log) {
    std::vector<Record> out;
    for (const SyslogRecord &r : log.syslog()) out.emplace_back(r.priority, r.text);
    return out;
}

}  // namespace sltest
