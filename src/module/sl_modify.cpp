// Rule changes: validate each object's values, rewrite its block, and make the
// daemon reread the file once every object went through.
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
// the parameter, else the data model's. A refusal of the whole path names
// the file name instead when the request carried that and not the location:
// the parameter that made the path.
void failParam(ObjRecord &obj, const sl::RuleParam &param, const char *message, int32_t code,
               SlErrInfo &err, bool wholePath = false) {
    const uint16_t nameId = sl::ruleParam(sl::RuleField::FileName).id;
    const char *name = nullptr;
    const char *fileName = nullptr;
    sl::forEachParam(obj, [&](ParamRecord &p) {
        if (p.paramId == param.id && name == nullptr) name = p.name;
        if (p.paramId == nameId && fileName == nullptr) fileName = p.name;
        return true;
    });
    if (name == nullptr) name = wholePath && fileName != nullptr ? fileName : sl::modelParamName(param.id);
    sl::copyText(err.message, message);
    sl::copyText(err.paramName, name);
    err.code = code;
}

// The rule about to be written, whole: the values its destination uses must
// be there and be ones the daemon reads as meant, whether this request sent
// them or they were stored.
bool checkWholeRule(ObjRecord &obj, const SlLogRule &rule, sl::PathCache &paths, SlErrInfo &err) {
    sl::RuleDest dest;
    sl::ruleDest(rule, dest, &paths);
    const sl::Refusal refused = sl::ruleRefusal(rule, dest);
    if (!refused) return true;
    failParam(obj, *refused.param, refused.message, refused.code, err, refused.wholePath);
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

// What the whole request does to the file, gathered object by object before
// anything is written: the blocks to cut and the blocks to append, in request
// order, each object's rule in a record of its own that starts empty.
class ChangePlan {
public:
    explicit ChangePlan(size_t objects)
        : rules_(static_cast<SlLogRule *>(calloc(objects + 1, sizeof(SlLogRule)))),
          appends_(static_cast<sl::BlockAppend *>(calloc(objects + 1, sizeof(sl::BlockAppend)))),
          owners_(static_cast<ObjRecord **>(calloc(objects + 1, sizeof(ObjRecord *)))),
          cuts_(static_cast<sl::BlockMarkers *>(calloc(objects + 1, sizeof(sl::BlockMarkers)))) {}
    ~ChangePlan() {
        free(rules_);
        free(appends_);
        free(owners_);
        free(cuts_);
    }
    ChangePlan(const ChangePlan &) = delete;
    ChangePlan &operator=(const ChangePlan &) = delete;

    bool ok() const { return rules_ != nullptr && appends_ != nullptr && owners_ != nullptr && cuts_ != nullptr; }
    SlLogRule &rule(size_t object) { return rules_[object]; }
    sl::PathCache &paths() { return paths_; }

    // The rule block of instance goes, and with it a block that an earlier
    // object of the request was to append for it.
    void cut(uint32_t destination, int32_t instance) {
        cuts_[cutCount_++] = sl::blockMarkers(destination, instance, 0);
        for (size_t i = 0; i < appendCount_; ++i) {
            if (appends_[i].rule != nullptr && appends_[i].instance == instance) appends_[i].rule = nullptr;
        }
    }
    bool appending(int32_t instance) const {
        for (size_t i = 0; i < appendCount_; ++i) {
            if (appends_[i].rule != nullptr && appends_[i].instance == instance) return true;
        }
        return false;
    }
    void append(ObjRecord &obj, size_t object, int32_t instance) {
        owners_[appendCount_] = &obj;
        appends_[appendCount_++] = sl::appendOf(rules_[object], instance, 0);
    }

    // The one edit of the whole request; false with err filled when it is
    // refused or fails.
    bool apply(SlErrInfo &err) {
        size_t kept = 0;
        for (size_t i = 0; i < appendCount_; ++i) {
            if (appends_[i].rule == nullptr) continue;
            owners_[kept] = owners_[i];
            appends_[kept++] = appends_[i];
        }
        if (cutCount_ == 0 && kept == 0) return true;  // nothing to write
        sl::BlockEdit edit;
        edit.cuts = cuts_;
        edit.cutCount = cutCount_;
        edit.appends = appends_;
        edit.appendCount = kept;
        edit.log = kept != 0 ? sl::EditLog::Append : sl::EditLog::Remove;
        edit.tellConflicts = true;
        edit.paths = &paths_;
        const int32_t result = sl::editConf(edit);
        if (result == SL_ERR_INVALID_VALUE) {
            for (size_t i = 0; i < kept; ++i) {
                const sl::BlockAppend &a = appends_[i];
                if (a.present || !a.conflict.found) continue;
                failConflict(*owners_[i], *a.rule, a.conflict, err);
                return false;
            }
        }
        return fileChanged(result, err);
    }

private:
    SlLogRule *rules_;
    sl::BlockAppend *appends_;
    ObjRecord **owners_;
    sl::BlockMarkers *cuts_;
    size_t appendCount_ = 0;
    size_t cutCount_ = 0;
    sl::PathCache paths_;
};

bool loadStored(ObjRecord &obj, SlLogRule &rule, bool deletion, SlErrInfo &err) {
    if (sl_syslogng_getConfigFromDb(&rule, obj.name) == SL_OK) return true;
    if (deletion) {
        slLog(SL_MSG_DELETE_DB_FAILED, obj.name);
    } else {
        slLog(SL_MSG_MODIFY_DB_FAILED, obj.name);
    }
    err.code = SL_ERR_DB_READ;
    return false;
}

// Checks one object and adds what it does to the plan; nothing is written.
bool planObject(ObjRecord &obj, size_t object, ChangePlan &plan, SlErrInfo &err) {
    SlLogRule &rule = plan.rule(object);
    const int32_t instance = sl_syslogng_getObjInstanceNumber(obj.name, sl::kInstanceComponent);
    const uint32_t operation = obj.operation;
    if (operation == OBJ_OP_DEL) {
        if (instance == sl::kProtectedInstance) {
            slLog(SL_MSG_MODIFY_PROTECTED_DELETE);
            err.code = SL_ERR_PROTECTED_INSTANCE;
            return false;
        }
        // The stored destination tells which markers the block carries.
        if (!loadStored(obj, rule, true, err)) return false;
        plan.cut(rule.destination, instance);
        return true;
    }
    if (operation == OBJ_OP_MODIFY) {
        if (instance == sl::kProtectedInstance && !checkProtectedChange(obj, err)) return false;
        if (!loadStored(obj, rule, false, err)) return false;
    }
    if (!applyParams(obj, rule, err)) return false;
    if (operation != OBJ_OP_ADD && operation != OBJ_OP_MODIFY) return true;  // nothing to write
    if (!checkWholeRule(obj, rule, plan.paths(), err)) return false;
    // A change cuts the old block and appends the new one in the same copy:
    // the block moves to the end. An added block whose marker the request
    // already writes is not written again.
    if (operation == OBJ_OP_MODIFY) {
        plan.cut(rule.destination, instance);
    } else if (plan.appending(instance)) {
        return true;
    }
    plan.append(obj, object, instance);
    return true;
}

}  // namespace

int32_t sl_syslogng_modify(SlRequest *request) {
    SlErrInfo err;
    memset(&err, 0, sizeof err);
    ObjRecord *list = request->objList;
    size_t objects = 0;
    if (list != nullptr) sl::forEachObject(list, [&objects](ObjRecord &) { ++objects; });

    // Every object is checked, and every conflict against the rules as the
    // whole request leaves them, before the file is replaced once.
    ChangePlan plan(objects);
    bool done = plan.ok();
    if (!done) {
        slLog(SL_MSG_MODIFY_NO_MEMORY);
        err.code = SL_ERR_NO_MEMORY;
    }
    size_t object = 0;
    if (done && list != nullptr) {
        done = sl::forEachObject(list, [&](ObjRecord &obj) { return planObject(obj, object++, plan, err); });
    }
    if (done) done = plan.apply(err);
    if (!done) {
        sl_syslogng_setErrorResp(&err, request);
        request->status = err.code;
        return err.code;
    }
    if (list != nullptr) {
        sl::forEachObject(list, [](ObjRecord &obj) {
            if (obj.operation == OBJ_OP_ADD) obj.operation = OBJ_OP_MODIFY;
            return true;
        });
    }
    request->status = SL_OK;
    kelto_killAll(sl::kDaemonName, SIGHUP);
    return SL_OK;
}
