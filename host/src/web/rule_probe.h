// "Send a test message": a message that a rule takes (its source, a level at
// its threshold, its filter text), then a look at the rule's destination for
// it.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace slhost::web {

struct ProbeResult {
    bool sent = false;
    bool checked = false;  // the destination is one this service can read
    bool arrived = false;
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

// levels: the module's level keywords, least severe first.
ProbeResult probeRule(int rule, const std::map<std::string, std::string> &values,
                      const std::vector<std::string> &levels, const ProbePaths &paths = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace slhost::web
