// A module whose descriptor is wrong in the one word that SL_BAD_WORD names;
// everything else matches the real module, the entry point included.
#include "syslogng.h"

extern "C" {
const char *const supported[1] = {"Device.DeviceInfo.VendorLogFile."};
const char *const depends[1] = {nullptr};
const uint32_t notify[1] = {SL_NOTIFY_WEB_LOG};

#ifndef SL_BAD_NAME
#define SL_BAD_NAME "sl_syslogng"
#endif
#ifndef SL_BAD_WORD1
#define SL_BAD_WORD1 10
#endif
#ifndef SL_BAD_NOTIFY_COUNT
#define SL_BAD_NOTIFY_COUNT 1
#endif

const SlDescriptor _sl_id = {
    SL_BAD_NAME, SL_BAD_WORD1, 0, supported, 1, depends, 0, {0, 0, 0, 0}, notify,
    SL_BAD_NOTIFY_COUNT, 0};

#ifndef SL_NO_ENTRY
int32_t sl_syslogng_handler(const SlCallTable *, SlRequest *request) {
    request->status = 0;
    return 0;
}
#endif
}
