// Descriptor, exported lists, entry point and the stop operation.
#include <unistd.h>

#include <csignal>

#include "kelto.h"
#include "sl_messages.h"
#include "sl_operations.h"
#include "sl_paths.h"

namespace {
// Describes the module to the framework and routes each request to one operation. The handler
// stores the call table, refreshes the log controls, then tests the operation flags; startup later
// reads the database through that stored table.
constexpr uint32_t kDescriptorWord1 = 10;
}

const char *const supported[1] = {sl::kServedObject};
const char *const depends[] = {};
const uint32_t notify[1] = {SL_NOTIFY_WEB_LOG};
const SlCallTable *pxSlToCall = nullptr;

const SlDescriptor _sl_id = {
    sl::kModuleName,
    kDescriptorWord1,
    0,
    supported,
    1,
    depends,
    0,
    {0, 0, 0, 0},
    notify,
    1,
    0,
};

namespace {

// Log setting: 0 keeps the controls; otherwise tens give the level and the
// last digit the sink mask. The framework is asked once per value it yields.
void refreshLogSetting(const SlCallTable *table, uint16_t serviceId) {
    if (table == nullptr || table->getLogSetting == nullptr) return;
    if (table->getLogSetting(serviceId) == 0) return;
    // A setting of 35 gives level 3 here and sink mask 5 below.
    unlibsyslogngLogLevel = static_cast<uint16_t>(table->getLogSetting(serviceId) / 10u);
    unlibsyslogngLogType = static_cast<uint16_t>(table->getLogSetting(serviceId) % 10u);
}

}  // namespace

int32_t sl_syslogng_stop(int32_t *status) {
    // SIGKILL cannot be caught, so the daemon gets no chance to shut down in its own way. The
    // results of the kill and the unlink are not checked: the status is SL_OK either way.
    kelto_killAll(sl::kDaemonName, SIGKILL);
    const sl::FsPath conf(sl::kConfPath);
    unlink(conf.c_str());
    *status = SL_OK;
    return SL_OK;
}

int32_t sl_syslogng_handler(const SlCallTable *callTable, SlRequest *request) {
    // Set before the null check, so even a call without a request replaces the table.
    pxSlToCall = callTable;
    if (request == nullptr) return SL_FAIL;
    refreshLogSetting(callTable, request->serviceId);

    const uint32_t flags = request->opFlags;
    // The first matching flag wins: a request with both the init and modify bits runs only init.
    if ((flags & SL_OP_INIT) != 0) return sl_syslogng_init(&request->status);
    if ((flags & SL_OP_UNINIT) != 0) return sl_syslogng_stop(&request->status);
    if ((flags & SL_OP_MODIFY) != 0) return sl_syslogng_modify(request);
    if ((flags & SL_OP_NOTIFY) != 0) return sl_syslogng_notify(request);

    slLog(SL_MSG_OP_UNSUPPORTED, static_cast<int>(flags));
    request->status = SL_ERR_UNSUPPORTED_OP;
    return SL_ERR_UNSUPPORTED_OP;
}
