// The served object's parameters as the host side names them: ids and
// data-model names come from the module's own table, SL_RULE_PARAMS; the
// defaults, the destinations that use each one and the accepted values are
// the host's, in one table here.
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

// What the module accepts for a parameter, in words, with its bounds
// ("a UDP port number, 1 to 65535").
std::string acceptedValuesOf(uint16_t id);

// The keywords of a parameter that takes one ("kernel user both"); empty
// for the others.
std::string acceptedWordsOf(uint16_t id);

// Whether a rule whose Destination is this keyword uses the parameter (the
// file's name and size only matter to a file rule, and so on).
bool usedByDestination(uint16_t id, const std::string &destination);

// The level keywords, lowest first, as the module's log_level holds them.
const std::vector<std::string> &levelKeywords();

// The framework's longest value: its value fields hold 1023 bytes and a NUL.
constexpr size_t kMaxValueBytes = 1023;

// The largest size limit, in KiB, whose bytes fit the module's 32-bit number.
constexpr long kMaxKilobytes = 2147483647L / 1024;

constexpr uint16_t kNameId = 5;
constexpr uint16_t kMaximumSizeId = 6;
constexpr uint16_t kRemotePortId = 11;
constexpr uint16_t kSourceId = 8;
constexpr uint16_t kDestinationId = 9;
constexpr uint16_t kLevelId = 12;
constexpr uint16_t kLocationId = 14;

// Whether the module reads the parameter's text as a number (as strtol does).
inline bool isNumericParam(uint16_t id) { return id == kMaximumSizeId || id == kRemotePortId; }
constexpr uint16_t kFilterTextId = 13;
constexpr int kProtectedRule = 1;

// "Device.DeviceInfo.VendorLogFile.<n>."
std::string instancePath(int n);

}  // namespace slhost
