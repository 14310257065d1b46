/*
 * Recognises the date at the start of a log line and finds the year it leaves out.
 * lineDateBefore() relies on hasLineDate() for the length and the digits, since digits() checks
 * neither; it then tries years backwards from that of notAfter, in local time.
 */
#include "line_date.h"

#include <cstring>

namespace slhost {

namespace {

constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

// A Feb 29 takes the leap year before, at most eight years back.
constexpr int kYearsBack = 8;

int digits(const std::string &line, size_t at) { return (line[at] - '0') * 10 + (line[at + 1] - '0'); }

}  // namespace

bool hasLineDate(const std::string &line) {
    if (line.size() < kLineDateBytes) return false;
    const auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    const auto lower = [&](size_t i) { return line[i] >= 'a' && line[i] <= 'z'; };
    return line[0] >= 'A' && line[0] <= 'Z' && lower(1) && lower(2) && line[3] == ' ' &&
           (line[4] == ' ' || digit(4)) && digit(5) && line[6] == ' ' && digit(7) && digit(8) && line[9] == ':' &&
           digit(10) && digit(11) && line[12] == ':' && digit(13) && digit(14) && line[15] == ' ';
}

std::optional<int64_t> lineDateBefore(const std::string &line, time_t notAfter) {
    if (!hasLineDate(line)) return std::nullopt;
    const char *month = strstr(kMonths, line.substr(0, 3).c_str());
    // "Mar" is found at offset 6, which gives month 2, counted from 0 as tm_mon is; "Foo" is not
    // found.
    if (month == nullptr || (month - kMonths) % 3 != 0) return std::nullopt;
    const int mon = static_cast<int>(month - kMonths) / 3;
    const int mday = line[4] == ' ' ? line[5] - '0' : digits(line, 4);
    const int hour = digits(line, 7), min = digits(line, 10), sec = digits(line, 13);
    // Second 60 is let through for a leap second. The day is left to the comparison after mktime.
    if (hour > 23 || min > 59 || sec > 60) return std::nullopt;
    struct tm now{};
    if (localtime_r(&notAfter, &now) == nullptr) return std::nullopt;
    // The first year that fits is the latest: with notAfter on Jan 2 2024, "Dec 31" is too late in
    // 2024 and is taken in 2023.
    for (int year = now.tm_year; year >= now.tm_year - kYearsBack; --year) {
        struct tm at{};
        at.tm_year = year;
        at.tm_mon = mon;
        at.tm_mday = mday;
        at.tm_hour = hour;
        at.tm_min = min;
        at.tm_sec = sec;
        // Lets mktime work out whether summer time held on that date.
        at.tm_isdst = -1;
        const time_t t = mktime(&at);
        // mktime carries a day the month lacks into the next month.
        if (t == static_cast<time_t>(-1) || at.tm_mon != mon || at.tm_mday != mday) continue;
        if (t <= notAfter) return static_cast<int64_t>(t);
    }
    return std::nullopt;
}

}  // namespace slhost
