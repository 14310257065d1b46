// A module with the real descriptor whose handler is scripted by the test: it
// reads each changed object's stored values back through getFromDb, as the
// real module does, records them, and answers the status it is told to.
#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <cstring>

#include "syslogng.h"

extern "C" {
const char *const supported[1] = {"Device.DeviceInfo.VendorLogFile."};
const char *const depends[1] = {nullptr};
const uint32_t notify[1] = {SL_NOTIFY_WEB_LOG};
const SlDescriptor _sl_id = {
    "sl_syslogng", 10, 0, supported, 1, depends, 0, {0, 0, 0, 0}, notify, 1, 0};

// Test controls and records.
SL_EXPORT int32_t scriptedStatus;
SL_EXPORT uint32_t scriptedCalls;
SL_EXPORT uint32_t scriptedOperation;   // of the last object
SL_EXPORT char scriptedSeenLevel[1024]; // id 12 as getFromDb gave it, "" if none
SL_EXPORT int32_t scriptedDbResult;
SL_EXPORT char scriptedNotify[1024];    // "<id>:name=value;..." of the last notification
SL_EXPORT char scriptedBlockPath[1024]; // made a directory during a change: the store's journal, say
SL_EXPORT char scriptedParams[4096];    // "id=value;..." of the last object's parameters

int32_t sl_syslogng_handler(const SlCallTable *table, SlRequest *request) {
    ++scriptedCalls;
    scriptedSeenLevel[0] = '\0';
    scriptedDbResult = 0;
    if ((request->opFlags & SL_OP_MODIFY) != 0 && request->objList != nullptr) {
        HelpLink *anchor = &request->objList->link;
        for (HelpLink *at = anchor->next; at != anchor; at = at->next) {
            auto *obj = reinterpret_cast<ObjRecord *>(reinterpret_cast<char *>(at) -
                                                      offsetof(ObjRecord, link));
            scriptedOperation = obj->operation;
            std::string params;
            for (HelpLink *p = obj->params.next; p != &obj->params; p = p->next) {
                auto *param = reinterpret_cast<ParamRecord *>(reinterpret_cast<char *>(p) -
                                                              offsetof(ParamRecord, link));
                params += std::to_string(param->paramId) + "=" + param->value + ";";
            }
            snprintf(scriptedParams, sizeof scriptedParams, "%s", params.c_str());
            ObjRecord *head = static_cast<ObjRecord *>(
                help_calloc(1, sizeof(ObjRecord), HELP_OBJLIST_FILE, HELP_OBJLIST_CREATE_LINE));
            head->link.next = head->link.prev = &head->link;
            unsigned char work[SL_DB_WORK_AREA_BYTES] = {};
            scriptedDbResult = table->getFromDb(head, work, obj->name, SL_DB_INSTANCE_VALUES, 0);
            for (HelpLink *o = head->link.next; o != &head->link; o = o->next) {
                auto *rec = reinterpret_cast<ObjRecord *>(reinterpret_cast<char *>(o) -
                                                          offsetof(ObjRecord, link));
                for (HelpLink *p = rec->params.next; p != &rec->params; p = p->next) {
                    auto *param = reinterpret_cast<ParamRecord *>(reinterpret_cast<char *>(p) -
                                                                  offsetof(ParamRecord, link));
                    if (param->paramId == 12) strcpy(scriptedSeenLevel, param->value);
                }
            }
            help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL);
        }
        if (scriptedBlockPath[0] != '\0') mkdir(scriptedBlockPath, 0755);
        if (scriptedStatus != 0) request->objList->errorCode = static_cast<uint16_t>(scriptedStatus);
    }
    if ((request->opFlags & SL_OP_NOTIFY) != 0 && request->paramList != nullptr) {
        std::string seen = std::to_string(request->notifyId) + ":";
        HelpLink *anchor = &request->paramList->link;
        for (HelpLink *p = anchor->next; p != anchor; p = p->next) {
            auto *param = reinterpret_cast<ParamRecord *>(reinterpret_cast<char *>(p) -
                                                          offsetof(ParamRecord, link));
            seen += std::string(param->name) + "=" + param->value + ";";
        }
        snprintf(scriptedNotify, sizeof scriptedNotify, "%s", seen.c_str());
        return 0;  // a notification leaves the status as the framework set it
    }
    request->status = scriptedStatus;
    return scriptedStatus;
}
}
