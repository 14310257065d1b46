#include "rule_params.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace slhost {

namespace {

// Defaults of an added rule. Every one passes the module's checks of a rule
// change, so an add that names only some parameters is still accepted: the
// module refuses an empty name, location or remote host, a size of 0 and a
// port below 1. The size therefore defaults to 1024 KiB, not to "no limit".
enum Uses : unsigned { kFile = 1, kConsole = 2, kTelnet = 4, kRemote = 8, kAll = 15 };
struct Defaults {
    uint16_t id;
    const char *added;
    const char *protectedRule;
    unsigned uses;
    const char *accepted;  // null: the keywords of the module's table
};
const Defaults kDefaults[] = {
    {5, "vendor.log", "messages", kFile, nullptr},
    {6, "1024", "0", kFile, nullptr},  // the protected rule has no size limit
    {7, "0", "1", kFile, "any text (stored; no effect)"},
    {8, "both", "both", kAll, nullptr},
    {9, "file", "file", kAll, nullptr},
    {10, "127.0.0.1", "127.0.0.1", kRemote, "an IPv4 address, not 255.255.255.255"},
    {11, "514", "514", kRemote, nullptr},
    {12, "info", "info", kAll, nullptr},
    {13, "", "", kAll, "any text the messages must contain (set N FilterText= clears it)"},
    {14, "/var/log", "/var/log", kFile,
     "an absolute directory, not /opt/brevok/etc or below; no \" \\ ` $ or control bytes"},
};

template <typename Table>
std::string keywordsOf(const Table &table) {
    std::string out;
    for (const Keyword &k : table) out += (out.empty() ? "" : " ") + std::string(k.word);
    return out;
}

const Defaults *defaultsOf(uint16_t id) {
    for (const Defaults &d : kDefaults) {
        if (d.id == id) return &d;
    }
    return nullptr;
}

}  // namespace

const std::vector<RuleParam> &ruleParams() {
#define SLHOST_PARAM(id, name) RuleParam{id, name},
    static const std::vector<RuleParam> params{SL_RULE_PARAMS(SLHOST_PARAM)};
#undef SLHOST_PARAM
    return params;
}

std::optional<uint16_t> paramIdOf(const std::string &name) {
    for (const RuleParam &p : ruleParams()) {
        if (strcasecmp(p.name, name.c_str()) == 0) return p.id;
    }
    return std::nullopt;
}

const char *paramNameOf(uint16_t id) {
    for (const RuleParam &p : ruleParams()) {
        if (p.id == id) return p.name;
    }
    return nullptr;
}

const char *defaultValueOf(uint16_t id) {
    const Defaults *d = defaultsOf(id);
    return d == nullptr ? "" : d->added;
}

const char *protectedRuleValueOf(uint16_t id) {
    const Defaults *d = defaultsOf(id);
    return d == nullptr ? "" : d->protectedRule;
}

std::string acceptedWordsOf(uint16_t id) {
    if (id == kSourceId) return keywordsOf(kSourceKeywords);
    if (id == kDestinationId) return keywordsOf(kDestinationKeywords);
    if (id == kLevelId) {
        std::string out;
        for (const std::string &w : levelKeywords()) out += (out.empty() ? "" : " ") + w;
        return out;
    }
    return "";
}

std::string acceptedValuesOf(uint16_t id) {
    // The bounds are the module's own.
    if (id == kNameId) {
        return "a file name: letters, digits, . _ -; no .. and no final dot; at most " +
               std::to_string(SL_FILE_NAME_MAX) + " bytes; one file rule per file";
    }
    if (id == kMaximumSizeId) return "a size limit in KiB, 1 to " + std::to_string(kMaxKilobytes);
    if (id == kRemotePortId) {
        return "a UDP port number, " + std::to_string(SL_PORT_MIN) + " to " + std::to_string(SL_PORT_MAX);
    }
    if (id == kLevelId) return acceptedWordsOf(id) + " (that level and every more severe one)";
    if (!acceptedWordsOf(id).empty()) return acceptedWordsOf(id);
    const Defaults *d = defaultsOf(id);
    return d == nullptr || d->accepted == nullptr ? "" : d->accepted;
}

bool usedByDestination(uint16_t id, const std::string &destination) {
    const Defaults *d = defaultsOf(id);
    if (d == nullptr) return false;
    for (const Keyword &k : kDestinationKeywords) {
        if (destination == k.word) return (d->uses & (1u << k.value)) != 0;
    }
    return true;  // a destination the module does not know: show everything
}

const std::vector<std::string> &levelKeywords() {
    // The order of the module's log_level; the tests compare the two.
#define SLHOST_LEVEL(word) word,
    static const std::vector<std::string> words{SL_LEVEL_WORDS(SLHOST_LEVEL)};
#undef SLHOST_LEVEL
    return words;
}

long moduleNumber(const std::string &text) {
    return std::clamp(std::strtol(text.c_str(), nullptr, 10), long{INT32_MIN}, long{INT32_MAX});
}

std::string instancePath(int n) { return std::string(kServedObject) + std::to_string(n) + "."; }

}  // namespace slhost
