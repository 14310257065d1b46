/*
 * Records and services of the configuration framework, as this module uses them.
 *
 * The framework fixes the layout of these records; the module and the framework
 * exchange them byte for byte. On the 32-bit target (4-byte pointers) every offset
 * that the module relies on is asserted below; on 64-bit hosts the same fields keep
 * their order with natural alignment.
 */
#ifndef HELP_OBJLIST_H
#define HELP_OBJLIST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Request operation flags (SlRequest.opFlags). */
enum {
    SL_OP_MODIFY = 2,
    SL_OP_INIT = 4,
    SL_OP_UNINIT = 8,
    SL_OP_NOTIFY = 16
};

/* Object operations (ObjRecord.operation). */
enum {
    OBJ_OP_ADD = 1,
    OBJ_OP_DEL = 2,
    OBJ_OP_MODIFY = 4
};

/* Status codes: 0 is success. */
enum {
    SL_OK = 0,
    SL_FAIL = -1,
    SL_ERR_UNSUPPORTED_OP = -10,
    SL_ERR_OBJ_NOT_SUPPORTED = -200,
    SL_ERR_INVALID_INSTANCE = -202,
    SL_ERR_FILE_OPEN = -204,
    SL_ERR_NO_MEMORY = -212,
    SL_ERR_INVALID_VALUE = -224,
    SL_ERR_MISSING_VALUE = -232,
    SL_ERR_UNSUPPORTED_VALUE = -235,
    SL_ERR_INVALID_IP = -244,
    SL_ERR_DB_READ = -251,
    SL_ERR_PROTECTED_INSTANCE = -252
};

/* Circular list link: both words point at the neighbours' link fields, not at
 * the records themselves. */
typedef struct HelpLink {
    struct HelpLink *next;
    struct HelpLink *prev;
} HelpLink;

/* The framework's definition of the bytes the module does not use. */
#define HELP_OBJ_PRIVATE_BYTES 1292

typedef struct ObjRecord {
    char name[256];
    uint8_t reserved0[2];
    uint16_t errorCode;
    uint32_t operation;
    uint8_t frameworkPrivate[HELP_OBJ_PRIVATE_BYTES];
    HelpLink params; /* anchor of the object's parameter list */
    HelpLink link;   /* member link of the object list */
} ObjRecord;

typedef struct ParamRecord {
    char name[256];
    char value[1024];
    uint16_t paramId;
    uint8_t reserved0[6];
    HelpLink link;
} ParamRecord;

typedef struct SlRequest {
    uint16_t serviceId;
    uint8_t reserved0[2];
    uint32_t opFlags;
    uint32_t reserved1;
    ObjRecord *objList;
    uint32_t reserved2;
    uint32_t notifyId;
    uint32_t reserved3;
    ParamRecord *paramList;
    int32_t status;
} SlRequest;

/* Length of the work area that getFromDb receives. */
#define SL_DB_WORK_AREA_BYTES 260

typedef uint32_t (*SlGetLogSettingFn)(uint16_t serviceId);
typedef int32_t (*SlGetFromDbFn)(ObjRecord *head, void *workArea, const char *path,
                                 uint32_t flags, uint32_t reserved);

/* getFromDb flags. */
enum {
    SL_DB_LIST_INSTANCES = 2,   /* one ObjRecord per existing instance */
    SL_DB_INSTANCE_VALUES = 256 /* the instance's record with its parameters */
};

typedef void (*SlReservedFn)(void);

typedef struct SlCallTable {
    SlReservedFn reserved[4];
    SlGetLogSettingFn getLogSetting;
    SlGetFromDbFn getFromDb;
} SlCallTable;

/* The constant that every list call of the module passes. */
#define HELP_LIST_KIND 4

/* help_delObj modes. */
enum {
    HELP_DEL_EMPTY = 2, /* release every record, keep the head as an empty list */
    HELP_DEL_ALL = 3    /* release every record and the head */
};

/* Where HELP_CREATE_OBJ allocates its head. */
#define HELP_OBJLIST_FILE "help_objlist"
#define HELP_OBJLIST_CREATE_LINE 99

void *help_calloc(size_t count, size_t size, const char *file, int line);
void help_free(void *block, const char *file, int line);
int help_delObj(ObjRecord *head, int kind, int mode);
ObjRecord *help_addObjList(ObjRecord *head, const char *name, uint16_t serviceId,
                           int reserved1, int kind, int reserved2);
ParamRecord *help_addParamList(ObjRecord *obj, const char *name, int reserved1,
                               const char *value, int reserved2);
int help_copyCompleteObjList(ObjRecord *dest, int kind, ObjRecord *src);

#ifdef __cplusplus
}
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define HELP_STATIC_ASSERT static_assert
#else
#define HELP_STATIC_ASSERT _Static_assert
#endif
HELP_STATIC_ASSERT(offsetof(SlRequest, serviceId) == 0, "SlRequest.serviceId");
HELP_STATIC_ASSERT(offsetof(SlRequest, opFlags) == 4, "SlRequest.opFlags");
HELP_STATIC_ASSERT(offsetof(SlRequest, objList) == 12, "SlRequest.objList");
HELP_STATIC_ASSERT(offsetof(SlRequest, notifyId) == 20, "SlRequest.notifyId");
HELP_STATIC_ASSERT(offsetof(SlRequest, paramList) == 28, "SlRequest.paramList");
HELP_STATIC_ASSERT(offsetof(SlRequest, status) == 32, "SlRequest.status");
HELP_STATIC_ASSERT(sizeof(ObjRecord) == 1572, "ObjRecord size");
HELP_STATIC_ASSERT(offsetof(ObjRecord, name) == 0, "ObjRecord.name");
HELP_STATIC_ASSERT(offsetof(ObjRecord, errorCode) == 258, "ObjRecord.errorCode");
HELP_STATIC_ASSERT(offsetof(ObjRecord, operation) == 260, "ObjRecord.operation");
HELP_STATIC_ASSERT(offsetof(ObjRecord, params) == 1556, "ObjRecord.params");
HELP_STATIC_ASSERT(offsetof(ObjRecord, link) == 1564, "ObjRecord.link.next");
HELP_STATIC_ASSERT(offsetof(ObjRecord, link) + offsetof(HelpLink, prev) == 1568,
                   "ObjRecord.link.prev");
HELP_STATIC_ASSERT(offsetof(ParamRecord, name) == 0, "ParamRecord.name");
HELP_STATIC_ASSERT(offsetof(ParamRecord, value) == 256, "ParamRecord.value");
HELP_STATIC_ASSERT(offsetof(ParamRecord, paramId) == 1280, "ParamRecord.paramId");
HELP_STATIC_ASSERT(offsetof(ParamRecord, link) == 1288, "ParamRecord.link");
HELP_STATIC_ASSERT(offsetof(SlCallTable, getLogSetting) == 16, "getLogSetting slot");
HELP_STATIC_ASSERT(offsetof(SlCallTable, getFromDb) == 20, "getFromDb slot");
#undef HELP_STATIC_ASSERT
#endif

#endif /* HELP_OBJLIST_H */
