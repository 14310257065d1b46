// Rule changes: validate each object's values, rewrite its block, and make the
// daemon reread the file once every object went through.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "kelto.h"
#include "sl_conf_writer.h"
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

// A file that could not be changed fails the request like a rejected value:
// reporting success would leave the daemon on a file the user never got.
bool fileChanged(int32_t result, SlErrInfo &err) {
    if (result == SL_OK) return true;
    err.code = result;
    return false;
}

// The name an error list gives a parameter: the request's own when it carried
// the parameter, else the data model's.
void failParam(ObjRecord &obj, const sl::RuleParam &param, const char *message, int32_t code,
               SlErrInfo &err) {
    const char *name = sl::modelParamName(param.id);
    sl::forEachParam(obj, [&](ParamRecord &p) {
        if (p.paramId != param.id) return true;
        name = p.name;
        return false;
    });
    sl::copyText(err.message, message);
    sl::copyText(err.paramName, name);
    err.code = code;
}

// The rule about to be written, whole: the values its destination uses must
// be there and be ones the daemon reads as meant, whether this request sent
// them or they were stored.
bool checkWholeRule(ObjRecord &obj, const SlLogRule &rule, SlErrInfo &err) {
    sl::RuleDest dest;
    sl::ruleDest(rule, dest);
    const sl::Refusal refused = sl::ruleRefusal(rule, dest);
    if (!refused) return true;
    failParam(obj, *refused.param, refused.message, refused.code, err);
    return false;
}

// Another rule in the file has the file or the address: the parameter that
// names it fails, with the other rule's number.
void failConflict(ObjRecord &obj, const SlLogRule &rule, const sl::Conflict &conflict,
                  SlErrInfo &err) {
    char message[SL_TEXT_LEN];
    const bool remote = rule.destination == SL_DEST_REMOTE;
    if (remote) {
        snprintf(message, sizeof message, SL_ADDRESS_IN_USE_MESSAGE, static_cast<int>(conflict.instance));
    } else {
        snprintf(message, sizeof message, SL_FILE_IN_USE_MESSAGE, static_cast<int>(conflict.instance));
    }
    const sl::RuleParam &param =
        sl::ruleParam(remote ? sl::RuleField::RemoteIp : sl::RuleField::FileName);
    failParam(obj, param, message, SL_ERR_INVALID_VALUE, err);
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
    // A file that is not there holds no block: the deletion has nothing to cut.
    const sl::BlockMarkers markers = sl::blockMarkers(rule.destination, instance, 0);
    sl::BlockEdit edit;
    edit.cut = &markers;
    edit.log = sl::EditLog::Remove;
    return fileChanged(sl::editConf(edit), err);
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
    if (operation != OBJ_OP_ADD && operation != OBJ_OP_MODIFY) return true;  // nothing to write
    if (!checkWholeRule(obj, rule, err)) return false;

    sl::BlockEdit edit;
    edit.rule = &rule;
    edit.instance = instance;
    // A change cuts the old block and appends the new one in the same copy:
    // the block moves to the end, and the file is the old or the new bytes.
    const sl::BlockMarkers old = sl::blockMarkers(rule.destination, instance, 0);
    if (operation == OBJ_OP_MODIFY) edit.cut = &old;
    sl::Conflict conflict;
    edit.conflict = &conflict;
    const int32_t result = sl::editConf(edit);
    if (conflict.found) {
        failConflict(obj, rule, conflict, err);
        return false;
    }
    if (!fileChanged(result, err)) return false;
    if (operation == OBJ_OP_ADD) obj.operation = OBJ_OP_MODIFY;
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
    kelto_killAll(sl::kDaemonName, SIGHUP);
    return SL_OK;
}
