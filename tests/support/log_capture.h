// Captures what the module log writes: system-log records and console bytes.
#pragma once

#include <string>
#include <vector>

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
    int savedStdout_ = -1;
    std::string consoleFile_;
};

// The text a message yields with its values, as the log formats it.
std::string formatted(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sltest
