#include "sl_rule_params.h"

#include <cstring>

#include "sl_conf_values.h"
#include "sl_numbers.h"

const char *const log_level[sl::kLogLevelCount] = {"debug", "info", "notice", "warn",
                                                   "err",   "crit", "alert",  "emerg"};

namespace sl {

namespace {

template <size_t N>
const Keyword *findKeyword(const Keyword (&table)[N], const char *text) {
    for (const Keyword &k : table) {
        if (strcmp(k.word, text) == 0) return &k;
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

const RuleParam *findRuleParam(uint16_t id) {
    for (const RuleParam &p : kRuleParams) {
        if (p.id == id) return &p;
    }
    return nullptr;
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
        if (strcmp(log_level[i], text) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}

void loadStoredValue(SlLogRule &rule, const RuleParam &param, const char *value) {
    switch (param.field) {
        case RuleField::FileName:
            copyText(rule.fileName, value);
            break;
        case RuleField::FileSize:
            rule.fileSizeLimit = kilobytesToBytes(textNumber(value));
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

bool applyChangeValue(SlLogRule &rule, const RuleParam &param, const ParamRecord &record,
                      SlErrInfo &err) {
    const char *value = record.value;
    const bool empty = value[0] == '\0';
    switch (param.field) {
        case RuleField::FileName:
            if (empty) return reject(err, record, param.rejected, param.rejectedCode);
            if (!isPlainFileName(value)) return reject(err, record, param.unsafe, SL_ERR_INVALID_VALUE);
            break;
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
        case RuleField::RemoteIp:
            if (empty || sl_syslogng_CheckIpAddr(value) == SL_FAIL) {
                return reject(err, record, param.rejected, param.rejectedCode);
            }
            break;
        case RuleField::RemotePort:
            if (textNumber(value) < 1) return reject(err, record, param.rejected, param.rejectedCode);
            break;
        case RuleField::LogLevel:
            if (logLevelIndex(value) < 0) return reject(err, record, param.rejected, param.rejectedCode);
            break;
        case RuleField::FilterText:
            if (empty) return true;  // an empty text keeps the stored filter
            break;
        case RuleField::FileLocation:
            if (empty) return reject(err, record, param.rejected, param.rejectedCode);
            if (!isSafeFileLocation(value)) {
                return reject(err, record, param.unsafe, SL_ERR_INVALID_VALUE);
            }
            break;
        case RuleField::Persistent:
            break;
    }
    // Accepted values are stored exactly as the database would hold them.
    loadStoredValue(rule, param, value);
    return true;
}

}  // namespace sl
