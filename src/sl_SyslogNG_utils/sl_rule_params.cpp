#include "sl_rule_params.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "sl_conf_syntax.h"
#include "sl_conf_values.h"
#include "sl_ip_address.h"
#include "sl_numbers.h"
#include "sl_rule_dest.h"

#define SL_LEVEL_ENTRY(word) word,
const char *const log_level[sl::kLogLevelCount] = {SL_LEVEL_WORDS(SL_LEVEL_ENTRY)};
#undef SL_LEVEL_ENTRY

namespace sl {

namespace {

template <size_t N>
const Keyword *findKeyword(const Keyword (&table)[N], const char *text) {
    // The first byte sorts out most words without a call.
    for (const Keyword &k : table) {
        if (k.word[0] == text[0] && strcmp(k.word, text) == 0) return &k;
    }
    return nullptr;
}

bool reject(SlErrInfo &err, const ParamRecord &record, const char *message, int32_t code) {
    copyText(err.message, message);
    copyText(err.paramName, record.name);
    err.code = code;
    return false;
}

}  // namespace

void copyBounded(char *dest, size_t size, const char *src) {
    const size_t n = strnlen(src, size - 1);
    memcpy(dest, src, n);
    dest[n] = '\0';
}

namespace {
constexpr bool idsFollowOneAnother() {
    for (size_t i = 1; i < sizeof kRuleParams / sizeof kRuleParams[0]; ++i) {
        if (kRuleParams[i].id != kRuleParams[0].id + i) return false;
    }
    return true;
}
static_assert(idsFollowOneAnother(), "a parameter's entry is found by its id alone");
}  // namespace

const RuleParam *findRuleParam(uint16_t id) {
    const size_t at = static_cast<size_t>(id) - kRuleParams[0].id;  // wraps below the first
    return at < sizeof kRuleParams / sizeof kRuleParams[0] ? &kRuleParams[at] : nullptr;
}

const RuleParam &ruleParam(RuleField field) {
    for (const RuleParam &p : kRuleParams) {
        if (p.field == field) return p;
    }
    return kRuleParams[0];  // every field has its entry
}

const char *modelParamName(uint16_t id) {
    switch (id) {
#define SL_PARAM_NAME_CASE(paramId, name) \
    case paramId:                         \
        return name;
        SL_RULE_PARAMS(SL_PARAM_NAME_CASE)
#undef SL_PARAM_NAME_CASE
        default:
            return "";
    }
}

int32_t logLevelIndex(const char *text) {
    for (size_t i = 0; i < kLogLevelCount; ++i) {
        if (log_level[i][0] == text[0] && strcmp(log_level[i], text) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

void clearRule(SlLogRule &rule) {
    rule.source = 0;
    rule.destination = 0;
    rule.fileName[0] = '\0';
    rule.fileSizeLimit = 0;
    rule.remoteIp[0] = '\0';
    rule.remotePort = 0;
    rule.logLevel = 0;
    rule.filterText[0] = '\0';
    rule.persistent = 0;
    rule.fileLocation[0] = '\0';
}

void loadStoredValue(SlLogRule &rule, const RuleParam &param, const char *value) {
    switch (param.field) {
        case RuleField::FileName:
            copyText(rule.fileName, value);
            break;
        case RuleField::FileSize:
        {
            // A size whose byte count does not fit 32 bits loads as a negative
            // one, which no writer takes, as a change refuses it.
            const int32_t kb = textNumber(value);
            rule.fileSizeLimit = kilobytesFit(kb) ? kilobytesToBytes(kb) : INT32_MIN;
        }
            break;
        case RuleField::Persistent:
            rule.persistent = textNumber(value) != 0 ? 1 : 0;
            break;
        case RuleField::Source:
            if (const Keyword *k = findKeyword(kSourceKeywords, value)) rule.source = k->value;
            break;
        case RuleField::Destination:
            if (const Keyword *k = findKeyword(kDestinationKeywords, value)) rule.destination = k->value;
            break;
        case RuleField::RemoteIp:
            copyText(rule.remoteIp, value);
            break;
        case RuleField::RemotePort:
            rule.remotePort = textNumber(value);
            break;
        case RuleField::LogLevel: {
            const int32_t level = logLevelIndex(value);
            rule.logLevel = level < 0 ? 0 : static_cast<uint32_t>(level);
            break;
        }
        case RuleField::FilterText:
            copyText(rule.filterText, value);
            break;
        case RuleField::FileLocation:
            copyText(rule.fileLocation, value);
            break;
    }
}

Refusal valueRefusal(const SlLogRule &rule, RuleField field, const RuleDest *dest) {
    const RuleParam &p = ruleParam(field);
    const Refusal rejected{&p, p.rejected, p.rejectedCode};
    const auto invalid = [&p](const char *message) {
        return Refusal{&p, message, SL_ERR_INVALID_VALUE};
    };
    switch (field) {
        case RuleField::FileName:
            if (rule.fileName[0] == '\0') return rejected;
            if (!isPlainFileName(rule.fileName)) return invalid(p.unsafe);
            if (strlen(rule.fileName) > kFileNameMax) return invalid(kNameTooLongMessage);
            break;
        case RuleField::FileLocation:
            if (rule.fileLocation[0] == '\0') return rejected;
            if (!isSafeFileLocation(rule.fileLocation)) return invalid(p.unsafe);
            if (rule.fileLocation[0] != '/') return invalid(kLocationRelativeMessage);
            if (hasOverlongPart(rule.fileLocation)) return invalid(kLocationTooLongMessage);
            // The path as the block writes it, once the name is known: the
            // daemon would not open it, or not tell it from a longer one.
            if (dest != nullptr) {
                if (isSpuriousPath(rule.fileLocation, rule.fileName)) return invalid(kLocationSpuriousMessage);
                if (strlen(rule.fileLocation) + 1 + strlen(rule.fileName) > kPathMax) {
                    return invalid(kPathTooLongMessage);
                }
            }
            // Where the location exists, the directory it leads to counts,
            // however it is spelled.
            if (dest != nullptr ? isReservedPath(dest->path) || dest->facts.reserved
                                : isReservedLocation(rule.fileLocation)) {
                return invalid(kLocationReservedMessage);
            }
            break;
        case RuleField::FileSize:
            // 0 in the record is no limit; a change never stores it.
            if (rule.fileSizeLimit < 0) return rejected;
            break;
        case RuleField::RemoteIp:
            // A padded part is refused only here, where a user sends the
            // address: a stored one is written as the daemon always read it.
            if (rule.remoteIp[0] == '\0' || strlen(rule.remoteIp) > kAddressTextMax ||
                sl_syslogng_CheckIpAddr(rule.remoteIp) == SL_FAIL || hasZeroPaddedPart(rule.remoteIp)) {
                return rejected;
            }
            break;
        case RuleField::RemotePort:
            if (rule.remotePort < kPortMin || rule.remotePort > kPortMax) return rejected;
            break;
        default:
            break;
    }
    return Refusal{};
}

Refusal ruleRefusal(const SlLogRule &rule, const RuleDest &dest) {
    static constexpr RuleField kFileFields[] = {RuleField::FileName, RuleField::FileLocation,
                                                RuleField::FileSize};
    // A path the daemon tells apart is one the file system opens whole.
    static_assert(kPathMax <= 4095, "a rule's path is never too long for the file system");
    if (rule.destination == SL_DEST_REMOTE) {
        // The address as ruleDest read it: all ones is what a failed read
        // gives (an empty address included), as in the field's own check.
        if (dest.remote.address == static_cast<uint32_t>(SL_FAIL) ||
            strlen(rule.remoteIp) > kAddressTextMax) {
            const RuleParam &p = ruleParam(RuleField::RemoteIp);
            return Refusal{&p, p.rejected, p.rejectedCode};
        }
        return valueRefusal(rule, RuleField::RemotePort);
    }
    if (rule.destination != SL_DEST_FILE) return Refusal{};
    // The name first: the location's check reads the path that holds it.
    for (RuleField f : kFileFields) {
        if (const Refusal r = valueRefusal(rule, f, &dest)) return r;
    }
    // The base section's console and telnet destinations write these files:
    // a file rule onto one would be a second writer the daemon refuses. Its
    // sources it reads: a rule's file there is the daemon's own source.
    struct FixedPath {
        const char *path;
        const char *message;
        RuleField field;
    };
    static constexpr FixedPath kFixed[] = {
        {SL_CONF_CONSOLE_DEVICE, kFileIsConsoleMessage, RuleField::FileName},
        {SL_CONF_TELNET_DEVICE, kFileIsTelnetMessage, RuleField::FileName},
        {SL_CONF_LOG_SOCKET, kFileIsSourceMessage, RuleField::FileLocation},
        {SL_CONF_KERNEL_SOURCE, kFileIsSourceMessage, RuleField::FileLocation}};
    RuleField field = RuleField::FileLocation;
    const char *what = nullptr;
    for (const FixedPath &f : kFixed) {
        if (strcmp(dest.path, f.path) != 0) continue;
        what = f.message;
        field = f.field;
    }
    // What the daemon could never write, wherever the path leads: a
    // directory, a socket, or one of its sources. Character devices and
    // FIFOs are real destinations.
    if (what == nullptr) {
        if (isOwnSource(dest.facts)) {
            what = kFileIsSourceMessage;
        } else if (dest.facts.mode == S_IFDIR) {
            what = kFileIsDirectoryMessage;
        } else if (dest.facts.mode == S_IFSOCK) {
            what = kFileIsSocketMessage;
        }
    }
    if (what == nullptr) return Refusal{};
    return Refusal{&ruleParam(field), what, SL_ERR_INVALID_VALUE, field == RuleField::FileLocation};
}

const char *fieldText(const SlLogRule &rule, RuleField field, char (&number)[16]) {
    switch (field) {
        case RuleField::FileName:
            return rule.fileName;
        case RuleField::FileLocation:
            return rule.fileLocation;
        case RuleField::RemoteIp:
            return rule.remoteIp;
        case RuleField::FileSize:
            snprintf(number, sizeof number, "%d", static_cast<int>(rule.fileSizeLimit));
            return number;
        case RuleField::RemotePort:
            snprintf(number, sizeof number, "%d", static_cast<int>(rule.remotePort));
            return number;
        default:
            return "";
    }
}

bool applyChangeValue(SlLogRule &rule, const RuleParam &param, const ParamRecord &record,
                      SlErrInfo &err) {
    const char *value = record.value;
    switch (param.field) {
        case RuleField::FileSize: {
            // Sizes whose byte count does not fit 32 bits would wrap around.
            const int32_t kb = textNumber(value);
            if (kb == 0 || !kilobytesFit(kb)) {
                return reject(err, record, param.rejected, param.rejectedCode);
            }
            break;
        }
        case RuleField::Source:
            if (findKeyword(kSourceKeywords, value) == nullptr) {
                return reject(err, record, param.rejected, param.rejectedCode);
            }
            break;
        case RuleField::Destination:
            if (findKeyword(kDestinationKeywords, value) == nullptr) {
                return reject(err, record, param.rejected, param.rejectedCode);
            }
            break;
        case RuleField::LogLevel:
            if (logLevelIndex(value) < 0) return reject(err, record, param.rejected, param.rejectedCode);
            break;
        case RuleField::FilterText:
            if (value[0] == '\0') return true;  // an empty text keeps the stored filter
            break;
        default:
            break;
    }
    // Accepted values are stored exactly as the database would hold them, and
    // then checked as a stored one is.
    loadStoredValue(rule, param, value);
    if (const Refusal r = valueRefusal(rule, param.field)) {
        return reject(err, record, r.message, r.code);
    }
    return true;
}

}  // namespace sl
