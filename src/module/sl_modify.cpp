// Rule changes: validate each object's values, rewrite its block, and make the
// daemon reread the file once every object went through.
#include <csignal>
#include <cstring>

#include "kelto.h"
#include "sl_messages.h"
#include "sl_objlist.h"
#include "sl_operations.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace {

bool isProtectedChangeable(uint16_t id) {
    for (uint16_t allowed : sl::kProtectedChangeable) {
        if (allowed == id) return true;
    }
    return false;
}

// A block that cannot be written or removed fails the request like a rejected
// value: reporting success would leave the daemon on a file the user never got.
bool fileChanged(int32_t result, SlErrInfo &err) {
    if (result != SL_ERR_FILE_OPEN) return true;
    err.code = SL_ERR_FILE_OPEN;
    return false;
}

bool checkProtectedChange(ObjRecord &obj, SlErrInfo &err) {
    return sl::forEachParam(obj, [&err](ParamRecord &param) {
        if (isProtectedChangeable(param.paramId)) return true;
        slLog(SL_MSG_MODIFY_PROTECTED_PARAM);
        sl::copyText(err.message, sl::kProtectedParamMessage);
        sl::copyText(err.paramName, param.name);
        err.code = SL_ERR_INVALID_VALUE;
        return false;
    });
}

bool applyParams(ObjRecord &obj, SlLogRule &rule, SlErrInfo &err) {
    return sl::forEachParam(obj, [&](ParamRecord &param) {
        const sl::RuleParam *entry = sl::findRuleParam(param.paramId);
        return entry == nullptr || sl::applyChangeValue(rule, *entry, param, err);
    });
}

bool deleteObject(ObjRecord &obj, int32_t instance, SlLogRule &rule, SlErrInfo &err) {
    if (instance == sl::kProtectedInstance) {
        slLog(SL_MSG_MODIFY_PROTECTED_DELETE);
        err.code = SL_ERR_PROTECTED_INSTANCE;
        return false;
    }
    // The stored destination tells which markers the block carries.
    if (sl_syslogng_getConfigFromDb(&rule, obj.name) != SL_OK) {
        slLog(SL_MSG_DELETE_DB_FAILED, obj.name);
        err.code = SL_ERR_DB_READ;
        return false;
    }
    return fileChanged(sl_syslogng_removeInstanceConf(&rule, instance, 0), err);
}

bool changeObject(ObjRecord &obj, SlLogRule &rule, SlErrInfo &err) {
    const int32_t instance = sl_syslogng_getObjInstanceNumber(obj.name, sl::kInstanceComponent);
    const uint32_t operation = obj.operation;
    if (operation == OBJ_OP_DEL) return deleteObject(obj, instance, rule, err);

    if (operation == OBJ_OP_MODIFY) {
        if (instance == sl::kProtectedInstance && !checkProtectedChange(obj, err)) return false;
        if (sl_syslogng_getConfigFromDb(&rule, obj.name) != SL_OK) {
            slLog(SL_MSG_MODIFY_DB_FAILED, obj.name);
            err.code = SL_ERR_DB_READ;
            return false;
        }
    }
    if (!applyParams(obj, rule, err)) return false;

    if (operation == OBJ_OP_ADD) {
        if (!fileChanged(sl_syslogng_addInstanceConf(&rule, instance, 0), err)) return false;
        obj.operation = OBJ_OP_MODIFY;
    } else if (operation == OBJ_OP_MODIFY) {
        // Removed and appended again: the changed block moves to the end.
        if (!fileChanged(sl_syslogng_removeInstanceConf(&rule, instance, 0), err)) return false;
        if (!fileChanged(sl_syslogng_addInstanceConf(&rule, instance, 0), err)) return false;
    }
    return true;
}

}  // namespace

int32_t sl_syslogng_modify(SlRequest *request) {
    SlLogRule rule;
    SlErrInfo err;
    memset(&rule, 0, sizeof rule);
    memset(&err, 0, sizeof err);

    const bool allDone =
        request->objList == nullptr ||
        sl::forEachObject(request->objList,
                          [&](ObjRecord &obj) { return changeObject(obj, rule, err); });
    if (!allDone) {
        sl_syslogng_setErrorResp(&err, request);
        request->status = err.code;
        return err.code;
    }
    request->status = SL_OK;
    return kelto_killAll(sl::kDaemonName, SIGHUP);
}
