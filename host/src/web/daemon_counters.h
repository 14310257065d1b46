// Per rule, what the daemon counted: messages its log statements matched
// (handed to its destination) and messages the destination wrote. Read from
// `syslog-ng-ctl query get '*'`, whose lines are NAME=VALUE.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "web/rules_reader.h"

namespace slhost::web {

struct RuleCounters {
    std::optional<long long> matched;
    std::optional<long long> written;
};

// The destination the rule's block declares; empty for a rule that writes to
// one of the base section's shared destinations (console, telnet).
std::string destinationNameOf(const RuleRow &rule);

std::map<int, RuleCounters> ruleCounters(const std::string &queryOutput, const std::vector<RuleRow> &rules);

}  // namespace slhost::web
