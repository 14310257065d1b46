// The served object's parameters as the host side names them: ids, names,
// words, bounds and the fixed paths come from the module's public contract
// (syslogng_params.h); the defaults, the destinations that use each one and
// the accepted values in words are the host's, in one table here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "syslogng_params.h"

namespace slhost {

// The module's fixed names and paths.
inline constexpr char kServedObject[] = SL_SERVED_OBJECT;
inline constexpr char kModuleName[] = SL_MODULE_NAME;
inline constexpr char kDaemonName[] = SL_DAEMON_NAME;
inline constexpr char kConfPath[] = SL_CONF_PATH;
inline constexpr char kTmpConfPath[] = SL_TMP_CONF_PATH;

// The words that Source and Destination take, with the value each stands for.
struct Keyword {
    const char *word;
    uint32_t value;
};
#define SLHOST_KEYWORD(word, value) Keyword{word, value},
inline constexpr Keyword kSourceKeywords[] = {SL_SOURCE_WORDS(SLHOST_KEYWORD)};
inline constexpr Keyword kDestinationKeywords[] = {SL_DESTINATION_WORDS(SLHOST_KEYWORD)};
#undef SLHOST_KEYWORD

// The protected rule and the parameters it may change.
#define SLHOST_CHANGEABLE(id) uint16_t{id},
inline constexpr uint16_t kProtectedChangeable[] = {SL_PROTECTED_CHANGEABLE(SLHOST_CHANGEABLE)};
#undef SLHOST_CHANGEABLE

// Whether the protected rule takes a change of the parameter.
bool protectedRuleChanges(uint16_t id);

// The names of the parameters the protected rule takes ("MaximumSize and Location").
std::string protectedChangeableNames();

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

constexpr uint16_t kNameId = SL_PARAM_NAME;
constexpr uint16_t kMaximumSizeId = SL_PARAM_MAXIMUM_SIZE;
constexpr uint16_t kRemoteHostId = SL_PARAM_REMOTE_HOST;
constexpr uint16_t kRemotePortId = SL_PARAM_REMOTE_PORT;
constexpr uint16_t kSourceId = SL_PARAM_SOURCE;
constexpr uint16_t kDestinationId = SL_PARAM_DESTINATION;
constexpr uint16_t kLevelId = SL_PARAM_LEVEL;
constexpr uint16_t kLocationId = SL_PARAM_LOCATION;

// Whether the module reads the parameter's text as a number (as strtol does).
inline bool isNumericParam(uint16_t id) { return id == kMaximumSizeId || id == kRemotePortId; }
constexpr uint16_t kFilterTextId = SL_PARAM_FILTER_TEXT;
constexpr uint16_t kPersistentId = SL_PARAM_PERSISTENT;
constexpr int kProtectedRule = SL_PROTECTED_INSTANCE;

// What the module reads from a number's text: a base-10 strtol on the
// 32-bit target (leading blanks and a sign, up to the first non-digit, 0
// without a number, clamped to 32 bits).
long moduleNumber(const std::string &text);

// What the module reads from a stored text that does not say it itself
// ("5515abc" is read as 5515, "yes-keep" as Persistent 0); nullopt for a
// text that says what it is and for a parameter read as text.
std::optional<long> moduleReadsAs(uint16_t id, const std::string &text);

// That reading in words, as the command line and the page show it beside
// the stored text: "read as 5515", "read as 0: not persistent".
std::string readingWords(uint16_t id, long n);

// The highest rule number a request may name.
constexpr int kMaxRule = 1000000;

// A rule number as every request names it: decimal digits only, 1 to
// kMaxRule; nothing otherwise.
std::optional<int> ruleNumberOf(const std::string &text);

// "Device.DeviceInfo.VendorLogFile.<n>."
std::string instancePath(int n);

}  // namespace slhost
