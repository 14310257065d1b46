// The rules as the service lists them (`list --json`, through the gate): a
// read asks nothing of the module.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol.h"

namespace slhost::web {

struct RuleRow {
    int instance = 0;
    std::map<std::string, std::string> values;  // data-model name -> value
};

// The rows of list's answer; nullopt with the reason in error when the
// service could not list them.
std::optional<std::vector<RuleRow>> rulesOf(const Reply &listReply, std::string *error);

}  // namespace slhost::web
