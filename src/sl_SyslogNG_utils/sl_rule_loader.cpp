// Loading one rule from the framework's database, and instance numbers.
#include <cstdlib>
#include <cstring>

#include "sl_messages.h"
#include "sl_numbers.h"
#include "sl_objlist.h"
#include "sl_rule_params.h"

namespace {
constexpr char kUtilsSourceName[] = "sl_SyslogNG_utils";
constexpr int kInstanceCopyFreeLine = 72;
}  // namespace

int32_t sl_syslogng_getConfigFromDb(SlLogRule *rule, const char *path) {
    uint8_t workArea[SL_DB_WORK_AREA_BYTES];
    memset(workArea, 0, sizeof workArea);

    sl::ListHead head;
    if (head.get() == nullptr) {
        slLog(SL_MSG_LOADER_NO_HEAD, path);
        return SL_FAIL;
    }
    const SlCallTable *table = pxSlToCall;
    if (table == nullptr || table->getFromDb == nullptr ||
        table->getFromDb(head.get(), workArea, path, SL_DB_INSTANCE_VALUES, 0) != 0) {
        slLog(SL_MSG_LOADER_DB_FAILED, path);
        return SL_FAIL;
    }
    // Every object's parameters go into the one record, in list order.
    sl::forEachObject(head.get(), [rule](ObjRecord &obj) {
        sl::forEachParam(obj, [rule](ParamRecord &param) {
            if (const sl::RuleParam *entry = sl::findRuleParam(param.paramId)) {
                sl::loadStoredValue(*rule, *entry, param.value);
            }
        });
    });
    return SL_OK;
}

int32_t sl_syslogng_getObjInstanceNumber(const char *path, int32_t index) {
    char *copy = strdup(path);
    int32_t result;
    if (copy == nullptr) {
        slLog(SL_MSG_INSTANCE_STRDUP, path);
        result = SL_ERR_NO_MEMORY;
    } else {
        char *cursor = copy;
        int32_t counter = 0;
        result = SL_OK;
        while (counter != index) {
            char *dot = strchr(cursor, '.');
            if (dot == nullptr) {
                slLog(SL_MSG_INSTANCE_UNSUPPORTED, cursor);
                result = SL_ERR_OBJ_NOT_SUPPORTED;
                break;
            }
            *dot = '\0';
            cursor = dot + 1;
            ++counter;
        }
        if (result == SL_OK) {
            const int32_t number = sl::textNumber(cursor);
            if (number >= 1) {
                result = number;
            } else {
                slLog(SL_MSG_INSTANCE_INVALID, path + (cursor - copy), number);
                result = SL_ERR_INVALID_INSTANCE;
            }
        }
    }
    help_free(copy, kUtilsSourceName, kInstanceCopyFreeLine);
    return result;
}
