// "Send a test message": a message that a rule takes (its source, a level at
// its threshold, its filter text), then a look at the rule's destination for
// it.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "destination_state.h"

namespace slhost::web {

// What became of the message, as the page colours it.
inline constexpr char kArrived[] = "arrived";          // read back where the rule writes
inline constexpr char kSuspended[] = "suspended";      // the daemon holds it: the destination waits to reopen
inline constexpr char kFailingDest[] = "failing";      // the daemon reports the destination failing
inline constexpr char kDropped[] = "dropped";          // the daemon's dropped counter moved
inline constexpr char kUnreadable[] = "unreadable";    // sent where this page cannot look (neutral)
inline constexpr char kMissing[] = "missing";          // not there, and the daemon says nothing of why
inline constexpr char kNotSent[] = "not-sent";

struct ProbeResult {
    bool sent = false;
    bool checked = false;  // the destination is one this service can read
    bool arrived = false;
    std::string outcome = kNotSent;
    std::optional<DestinationState> destination;  // as the daemon reported it after the test
    std::string text;      // the message sent
    std::string where;     // the path looked at
    std::string message;   // what to tell the user
    long waitedMs = 0;
};

struct ProbePaths {
    std::string userSocket = "/dev/log";
    std::string kernelLog = "/proc/kmsg";
    std::string console = "/dev/console";
    std::string terminal = "/dev/pts/0";
};

// The syslog severity of a level keyword (emerg 0 ... debug 7) in levels
// (the module's, least severe first), or -1.
int severityOf(const std::string &level, const std::vector<std::string> &levels);

// What the daemon reports on the rule's destination now; empty where nobody can ask.
using DestinationProbe = std::function<std::optional<DestinationState>()>;

// levels: the module's level keywords, least severe first. destination, when
// given, tells a destination that the daemon has suspended or cannot open
// (the message waits in its queue: the test says until when and why, not
// "did not arrive") and a message the daemon dropped.
ProbeResult probeRule(int rule, const std::map<std::string, std::string> &values,
                      const std::vector<std::string> &levels, const ProbePaths &paths = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(5),
                      const DestinationProbe &destination = {});

}  // namespace slhost::web
