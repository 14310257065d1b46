// Live-log notifications: a web block per watched rule and connection.
#include <csignal>
#include <cstring>

#include "kelto.h"
#include "sl_numbers.h"
#include "sl_objlist.h"
#include "sl_operations.h"
#include "sl_paths.h"

namespace {

constexpr char kObjname[] = "Objname";
constexpr char kConnInstance[] = "ConnInstance";
constexpr char kAction[] = "Action";
constexpr char kActionAdd[] = "Add";
constexpr char kActionDel[] = "Del";

}  // namespace

int32_t sl_syslogng_notify(SlRequest *request) {
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    int32_t instance = -1;
    int32_t conn = 0;

    // Values carry over from one parameter to the next; each Action acts with
    // what has been met so far.
    if (request->notifyId == SL_NOTIFY_WEB_LOG && request->paramList != nullptr) {
        sl::forEachNotifyParam(request->paramList, [&](ParamRecord &param) {
            if (strcmp(param.name, kObjname) == 0) {
                sl_syslogng_getConfigFromDb(&rule, param.value);
                rule.destination = SL_DEST_WEB;
                instance = sl_syslogng_getObjInstanceNumber(param.value, sl::kInstanceComponent);
            } else if (strcmp(param.name, kConnInstance) == 0) {
                conn = sl::textNumber(param.value);
            } else if (strcmp(param.name, kAction) == 0) {
                if (strcmp(param.value, kActionAdd) == 0) {
                    rule.destination = SL_DEST_WEB;
                    sl_syslogng_addInstanceConf(&rule, instance, conn);
                } else if (strcmp(param.value, kActionDel) == 0) {
                    rule.destination = SL_DEST_WEB;
                    sl_syslogng_removeInstanceConf(&rule, instance, conn);
                }
            }
        });
    }
    // A notification has no status: an edit's failure is logged where it is found.
    kelto_killAll(sl::kDaemonName, SIGHUP);
    return SL_OK;
}
