/* Public interface of libsyslogng.so: descriptor, entry point, exported helpers. */
#ifndef SYSLOGNG_H
#define SYSLOGNG_H

#include <stdint.h>
#include <stdio.h>

#include "help_objlist.h"
#include "syslogng_params.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SL_EXPORT __attribute__((visibility("default")))

#define SL_NAME_LEN 256
#define SL_TEXT_LEN 1024

/* The one notification the module subscribes to: a live-log connection. */
#define SL_NOTIFY_WEB_LOG 99u

/* The descriptor the framework reads: 14 words of 32 bits on the target. */
typedef struct SlDescriptor {
    const char *moduleName;
    uint32_t word1;
    uint32_t word2;
    const char *const *supportedList;
    uint32_t supportedCount;
    const char *const *dependsList;
    uint32_t dependsCount;
    uint32_t word7to10[4];
    const uint32_t *notifyList;
    uint32_t notifyCount;
    uint32_t word13;
} SlDescriptor;

/* One log rule. Enumerations are kept as plain 32-bit words: values read from
 * outside may be anything, and the writer must see them as they are. */
typedef struct SlLogRule {
    uint32_t source;
    uint32_t destination;
    char fileName[SL_TEXT_LEN];
    int32_t fileSizeLimit;
    char remoteIp[SL_TEXT_LEN];
    int32_t remotePort;
    uint32_t logLevel;
    char filterText[SL_TEXT_LEN];
    uint8_t persistent;
    char fileLocation[SL_TEXT_LEN];
} SlLogRule;

/* A rejected change, carried to the error response. */
typedef struct SlErrInfo {
    int32_t code;
    char message[SL_TEXT_LEN];
    char paramName[SL_NAME_LEN];
} SlErrInfo;

SL_EXPORT extern const SlDescriptor _sl_id;
SL_EXPORT extern const char *const supported[1];
SL_EXPORT extern const char *const depends[];
SL_EXPORT extern const uint32_t notify[1];
SL_EXPORT extern const SlCallTable *pxSlToCall;
SL_EXPORT extern uint16_t unlibsyslogngLogLevel;
SL_EXPORT extern uint16_t unlibsyslogngLogType;
SL_EXPORT extern const char *const log_level[SL_LEVEL_COUNT];

SL_EXPORT int32_t sl_syslogng_handler(const SlCallTable *callTable, SlRequest *request);

SL_EXPORT int32_t sl_syslogng_getConfigFromDb(SlLogRule *rule, const char *path);
SL_EXPORT int32_t sl_syslogng_getObjInstanceNumber(const char *path, int32_t index);

SL_EXPORT int32_t sl_syslogng_setConf(void);
SL_EXPORT int32_t sl_syslogng_addInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn);
SL_EXPORT int32_t sl_syslogng_setLogDest(FILE *stream, const SlLogRule *rule, int32_t instance,
                                         int32_t conn);
SL_EXPORT void sl_syslogng_updateFilterString(char *text);
SL_EXPORT int32_t sl_syslogng_removeInstanceConf(const SlLogRule *rule, int32_t instance,
                                                 int32_t conn);

SL_EXPORT int32_t sl_syslogng_getRunningStatus(const char *name);
SL_EXPORT int32_t sl_syslogng_CheckIpAddr(const char *text);
SL_EXPORT void sl_syslogng_setErrorResp(const SlErrInfo *errInfo, SlRequest *request);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu && defined(__cplusplus)
static_assert(sizeof(SlDescriptor) == 14 * 4, "descriptor is 14 words");
static_assert(offsetof(SlDescriptor, supportedList) == 3 * 4, "word 3");
static_assert(offsetof(SlDescriptor, dependsList) == 5 * 4, "word 5");
static_assert(offsetof(SlDescriptor, notifyList) == 11 * 4, "word 11");
static_assert(offsetof(SlDescriptor, word13) == 13 * 4, "word 13");
#endif

#endif /* SYSLOGNG_H */
