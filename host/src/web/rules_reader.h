// The rules as the database holds them, read through a read-only connection
// of the page's own (a read asks nothing of the module).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace slhost::web {

struct RuleRow {
    int instance = 0;
    std::map<std::string, std::string> values;  // data-model name -> value
};

// Nullopt with the reason in error when the database cannot be read.
std::optional<std::vector<RuleRow>> readRules(const std::string &dbPath, std::string *error);

}  // namespace slhost::web
