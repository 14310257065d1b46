// The date that the module's template puts at the start of every line it
// has the daemon write ("$DATE": "Mmm dd hh:mm:ss", local time, no year):
// its form, and the time it stands for.
#pragma once

#include <ctime>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace slhost {

// "Mmm dd hh:mm:ss " : the date and the space after it.
constexpr size_t kLineDateBytes = 16;

// Whether the line starts with such a date and its space.
bool hasLineDate(const std::string &line);

// The line's date in seconds since the epoch, in the year that is the latest
// not to put it after notAfter (a file's last change, say); nothing when the
// line has no date or the date is none of the last years' (Feb 30).
std::optional<int64_t> lineDateBefore(const std::string &line, time_t notAfter);

}  // namespace slhost
