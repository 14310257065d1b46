// Startup: rebuild the configuration file from the database, then start the
// daemon or make the running one reread its file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kelto.h"
#include "sl_messages.h"
#include "sl_objlist.h"
#include "sl_operations.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace {

// Rewrites the file only when the database lists at least one instance; the
// writers log their own failures.
void rebuildConfiguration(ObjRecord *head, SlLogRule &rule) {
    uint8_t workArea[SL_DB_WORK_AREA_BYTES];
    memset(workArea, 0, sizeof workArea);
    const SlCallTable *table = pxSlToCall;
    if (table == nullptr || table->getFromDb == nullptr ||
        table->getFromDb(head, workArea, sl::kServedObject, SL_DB_LIST_INSTANCES, 0) != 0) {
        return;
    }
    bool first = true;
    sl::forEachObject(head, [&](ObjRecord &obj) {
        char path[SL_TEXT_LEN];
        memset(path, 0, sizeof path);
        sl::copyText(path, obj.name);
        const int32_t instance = sl_syslogng_getObjInstanceNumber(path, sl::kInstanceComponent);
        sl_syslogng_getConfigFromDb(&rule, path);
        if (first) {
            sl_syslogng_setConf();
            first = false;
        }
        sl_syslogng_addInstanceConf(&rule, instance, 0);
    });
}

int32_t startOrReload() {
    if (sl_syslogng_getRunningStatus(sl::kDaemonName) != SL_FAIL) {
        kelto_killAll(sl::kDaemonName, SIGHUP);
        return SL_OK;
    }
    char command[SL_TEXT_LEN];
    memset(command, 0, sizeof command);
    snprintf(command, sizeof command, sl::kStartCommandFormat, sl::kDaemonName, sl::kConfPath);
    int child = 0;
    const int result = kelto_spawn(command, 0, &child);
    if (result != 0) {
        const int err = errno;
        slLog(SL_MSG_INIT_START_FAILED, command);
        errno = err;
        fprintf(stderr, SL_STDERR_START_FAILED, command);
    }
    return result;
}

}  // namespace

int32_t sl_syslogng_init(int32_t *status) {
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    {
        sl::ListHead head;
        if (head.get() == nullptr) {
            *status = SL_FAIL;
            return SL_FAIL;
        }
        rebuildConfiguration(head.get(), rule);
    }
    *status = startOrReload();
    return *status;
}
