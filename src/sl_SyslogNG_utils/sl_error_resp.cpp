// Turning a rejected change into the error list the framework reads back.
#include "sl_messages.h"
#include "sl_objlist.h"
#include "syslogng.h"

namespace {

uint16_t low16(int32_t code) { return static_cast<uint16_t>(static_cast<uint32_t>(code) & 0xFFFFu); }

// Builds the error list in a working head and only then swaps it into the
// request, so the request's list is never left half-built.
int32_t replaceWithErrorList(const SlErrInfo &err, SlRequest &request) {
    sl::ListHead working;
    ObjRecord *head = working.get();
    if (head == nullptr) {
        slLog(SL_MSG_ERRRESP_NO_HEAD);
        return SL_ERR_NO_MEMORY;
    }
    const bool specific = err.message[0] != '\0';
    const bool complete = sl::forEachObject(request.objList, [&](ObjRecord &obj) {
        ObjRecord *added =
            help_addObjList(head, obj.name, request.serviceId, 0, HELP_LIST_KIND, 0);
        if (added == nullptr) {
            slLog(SL_MSG_ERRRESP_ADD_OBJ, obj.name);
            return false;
        }
        if (specific) {
            slLog(SL_MSG_ERRRESP_SPECIFIC, err.paramName);
            // A missing parameter record still leaves the object named.
            if (ParamRecord *param = help_addParamList(added, err.paramName, 0, err.message, 0)) {
                param->paramId = low16(err.code);
            }
        } else {
            slLog(SL_MSG_ERRRESP_GENERIC, static_cast<int>(err.code));
            head->errorCode = low16(err.code);
        }
        return true;
    });
    if (!complete) return SL_ERR_NO_MEMORY;
    help_delObj(request.objList, HELP_LIST_KIND, HELP_DEL_EMPTY);
    help_copyCompleteObjList(request.objList, HELP_LIST_KIND, head);
    return SL_OK;
}

}  // namespace

void sl_syslogng_setErrorResp(const SlErrInfo *errInfo, SlRequest *request) {
    if (errInfo == nullptr || request == nullptr || request->objList == nullptr) return;
    // The working list is released when replaceWithErrorList returns.
    const int32_t result = replaceWithErrorList(*errInfo, *request);
    slLog(SL_MSG_ERRRESP_RETURN, static_cast<int>(result));
}
