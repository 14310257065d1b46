#include "rule_params.h"

#include <strings.h>

#include "sl_paths.h"
#include "syslogng.h"

namespace slhost {

namespace {

// Defaults of an added rule. Every one passes the module's checks of a rule
// change, so an add that names only some parameters is still accepted: the
// module refuses an empty name, location or remote host, a size of 0 and a
// port below 1. The size therefore defaults to 1024 KiB, not to "no limit".
struct Defaults {
    uint16_t id;
    const char *added;
    const char *protectedRule;
};
const Defaults kDefaults[] = {
    {5, "vendor.log", "messages"},
    {6, "1024", "0"},  // the protected rule has no size limit
    {7, "0", "1"},
    {8, "both", "both"},
    {9, "file", "file"},
    {10, "127.0.0.1", "127.0.0.1"},
    {11, "514", "514"},
    {12, "info", "info"},
    {13, "", ""},
    {14, "/var/log", "/var/log"},
};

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

std::string instancePath(int n) { return std::string(sl::kServedObject) + std::to_string(n) + "."; }

}  // namespace slhost
