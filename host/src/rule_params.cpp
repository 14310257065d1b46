#include "rule_params.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace slhost {

namespace {

// The destinations that use a parameter, one bit each at its keyword's value
// (usedByDestination finds the keyword by its word).
enum Uses : unsigned {
    kFile = 1u << SL_DEST_FILE,
    kConsole = 1u << SL_DEST_CONSOLE,
    kTelnet = 1u << SL_DEST_TELNET,
    kRemote = 1u << SL_DEST_REMOTE,
    kAll = kFile | kConsole | kTelnet | kRemote,
};

// Defaults of an added rule. Every one passes the module's checks of a rule
// change, so an add that names only some parameters is still accepted: the
// module refuses an empty name, location or remote host, a size of 0 and a
// port below 1. The size therefore defaults to 1024 KiB, not to "no limit".
struct Defaults {
    uint16_t id;
    const char *added;
    const char *protectedRule;
    unsigned uses;
    const char *accepted;  // null: the keywords of the module's table
};
const Defaults kDefaults[] = {
    {SL_PARAM_NAME, "vendor.log", "messages", kFile, nullptr},
    {SL_PARAM_MAXIMUM_SIZE, "1024", "0", kFile, nullptr},  // the protected rule has no size limit
    {SL_PARAM_PERSISTENT, "0", "1", kFile, "any text (stored; no effect)"},
    {SL_PARAM_SOURCE, "both", "both", kAll, nullptr},
    {SL_PARAM_DESTINATION, "file", "file", kAll, nullptr},
    {SL_PARAM_REMOTE_HOST, "127.0.0.1", "127.0.0.1", kRemote, "an IPv4 address, not 255.255.255.255"},
    {SL_PARAM_REMOTE_PORT, "514", "514", kRemote, nullptr},
    {SL_PARAM_LEVEL, "info", "info", kAll, nullptr},
    {SL_PARAM_FILTER_TEXT, "", "", kAll, "any text the messages must contain (set N FilterText= clears it)"},
    {SL_PARAM_LOCATION, "/var/log", "/var/log", kFile,
     "an absolute directory, not " SL_CONF_DIR " or below; no \" \\ ` $ or control bytes"},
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

bool protectedRuleChanges(uint16_t id) {
    return std::find(std::begin(kProtectedChangeable), std::end(kProtectedChangeable), id) !=
           std::end(kProtectedChangeable);
}

std::string protectedChangeableNames() {
    std::string out;
    const size_t count = std::size(kProtectedChangeable);
    for (size_t i = 0; i < count; ++i) {
        out += std::string(i == 0 ? "" : i + 1 == count ? " and " : ", ") + paramNameOf(kProtectedChangeable[i]);
    }
    return out;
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

std::optional<long> moduleReadsAs(uint16_t id, const std::string &text) {
    long n = 0;
    if (isNumericParam(id)) {
        n = moduleNumber(text);
    } else if (id == kPersistentId) {
        n = moduleNumber(text) != 0 ? 1 : 0;  // the record's flag: any number but 0 is set
    } else {
        return std::nullopt;
    }
    if (text == std::to_string(n)) return std::nullopt;
    return n;
}

std::string readingWords(uint16_t id, long n) {
    std::string words = "read as " + std::to_string(n);
    if (id == kPersistentId) words += n != 0 ? ": persistent" : ": not persistent";
    return words;
}

std::optional<int> ruleNumberOf(const std::string &text) {
    if (text.empty() || text.size() > std::to_string(kMaxRule).size() ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < 1 || n > kMaxRule) return std::nullopt;
    return static_cast<int>(n);
}

std::string instancePath(int n) { return std::string(kServedObject) + std::to_string(n) + "."; }

}  // namespace slhost
