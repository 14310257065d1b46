// Loading one rule from the framework's database, and instance numbers.
#include <cstdlib>
#include <cstring>

#include "sl_messages.h"
#include "sl_numbers.h"
#include "sl_objlist.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace {
constexpr char kUtilsSourceName[] = "sl_SyslogNG_utils";
constexpr int kInstanceCopyFreeLine = 72;
}  // namespace

namespace sl {

int32_t loadRule(SlLogRule &rule, const char *path, ObjRecord *head) {
    uint8_t workArea[SL_DB_WORK_AREA_BYTES];
    memset(workArea, 0, sizeof workArea);
    const SlCallTable *table = pxSlToCall;
    if (table == nullptr || table->getFromDb == nullptr ||
        table->getFromDb(head, workArea, path, SL_DB_INSTANCE_VALUES, 0) != 0) {
        slLog(SL_MSG_LOADER_DB_FAILED, path);
        help_delObj(head, HELP_LIST_KIND, HELP_DEL_EMPTY);
        return SL_FAIL;
    }
    // Every object's parameters go into the one record, in list order.
    forEachObject(head, [&rule](ObjRecord &obj) {
        forEachParam(obj, [&rule](ParamRecord &param) {
            if (const RuleParam *entry = findRuleParam(param.paramId)) {
                loadStoredValue(rule, *entry, param.value);
            }
        });
    });
    // The head stays for the next load; only the records go.
    help_delObj(head, HELP_LIST_KIND, HELP_DEL_EMPTY);
    return SL_OK;
}

}  // namespace sl

int32_t sl_syslogng_getConfigFromDb(SlLogRule *rule, const char *path) {
    sl::ListHead head;
    if (head.get() == nullptr) {
        slLog(SL_MSG_LOADER_NO_HEAD, path);
        return SL_FAIL;
    }
    return sl::loadRule(*rule, path, head.get());
}

namespace sl {

namespace {
// The served object's path names its instances after its last dot, which is
// the dot that ends component kInstanceComponent - 1.
constexpr bool endsComponentBeforeInstance(const char *text) {
    int32_t dots = 0;
    size_t i = 0;
    for (; text[i] != '\0'; ++i) dots += text[i] == '.' ? 1 : 0;
    return dots == kInstanceComponent && i > 0 && text[i - 1] == '.';
}
static_assert(endsComponentBeforeInstance(kServedObject), "the object's path ends where its instance begins");
}  // namespace

int32_t instanceNumber(const char *path, int32_t index) {
    const char *cursor = path;
    int32_t counter = 0;
    // Paths of the served object, the usual case, skip their components at once.
    if (index == kInstanceComponent && strncmp(path, kServedObject, sizeof kServedObject - 1) == 0) {
        cursor = path + sizeof kServedObject - 1;
        counter = index;
    }
    for (; counter != index; ++counter) {
        const char *dot = strchr(cursor, '.');
        if (dot == nullptr) {
            slLog(SL_MSG_INSTANCE_UNSUPPORTED, cursor);
            return SL_ERR_OBJ_NOT_SUPPORTED;
        }
        cursor = dot + 1;
    }
    // The number ends at the next dot, where strtol stops.
    const int32_t number = textNumber(cursor);
    if (number >= 1) return number;
    slLog(SL_MSG_INSTANCE_INVALID, cursor, number);
    return SL_ERR_INVALID_INSTANCE;
}

}  // namespace sl

int32_t sl_syslogng_getObjInstanceNumber(const char *path, int32_t index) {
    char *copy = strdup(path);
    int32_t result;
    if (copy == nullptr) {
        slLog(SL_MSG_INSTANCE_STRDUP, path);
        result = SL_ERR_NO_MEMORY;
    } else {
        result = sl::instanceNumber(copy, index);
    }
    help_free(copy, kUtilsSourceName, kInstanceCopyFreeLine);
    return result;
}
