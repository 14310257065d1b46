// The served object's parameters as the host side names them: ids and
// data-model names come from the module's own table, SL_RULE_PARAMS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace slhost {

struct RuleParam {
    uint16_t id;
    const char *name;
};

// Every parameter of a rule, in id order.
const std::vector<RuleParam> &ruleParams();

// The id of a data-model name, compared without regard to case.
std::optional<uint16_t> paramIdOf(const std::string &name);

// The data-model name of an id; null for an id outside the table.
const char *paramNameOf(uint16_t id);

// The value an added rule gets for a parameter it does not give.
const char *defaultValueOf(uint16_t id);

// The values of the protected rule 1 in a new database.
const char *protectedRuleValueOf(uint16_t id);

// "Device.DeviceInfo.VendorLogFile.<n>."
std::string instancePath(int n);

}  // namespace slhost
