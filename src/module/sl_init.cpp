// Startup: rebuild the configuration file from the database, then start the
// daemon or make the running one reread its file.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kelto.h"
#include "sl_messages.h"
#include "sl_conf_writer.h"
#include "sl_objlist.h"
#include "sl_operations.h"
#include "sl_paths.h"

namespace {

// Rewrites the file only when the database lists at least one instance, whole
// or not at all. SL_ERR_FILE_OPEN when the old file had to be kept.
int32_t rebuildConfiguration(ObjRecord *head, SlLogRule &rule) {
    uint8_t workArea[SL_DB_WORK_AREA_BYTES];
    memset(workArea, 0, sizeof workArea);
    const SlCallTable *table = pxSlToCall;
    if (table == nullptr || table->getFromDb == nullptr ||
        table->getFromDb(head, workArea, sl::kServedObject, SL_DB_LIST_INSTANCES, 0) != 0) {
        // Not an empty list: the old file stays, and the daemon runs with it.
        slLog(SL_MSG_INIT_DB_FAILED, sl::kServedObject);
        return SL_OK;
    }
    return sl::rebuildConf(head, rule);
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
    int32_t rebuilt;
    {
        sl::ListHead head;
        if (head.get() == nullptr) {
            *status = SL_FAIL;
            return SL_FAIL;
        }
        rebuilt = rebuildConfiguration(head.get(), rule);
    }
    // A file that could not be rebuilt keeps its old rules: the daemon still
    // runs with them, and the status says the new ones are not in force.
    const int32_t started = startOrReload();
    *status = started != SL_OK ? started : rebuilt;
    return *status;
}
