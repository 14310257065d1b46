/*
 * Carries a request from typed C++ calls into the loaded module and turns what comes back into an
 * Outcome. The public calls of ModuleSession each fill a zeroed SlRequest and pass it to run(),
 * which publishes the session and its store in two globals, calls the module and clears them
 * again. While that call runs, the static callbacks find their session and store through these
 * globals, so two requests must not overlap. Object lists stay with the caller, and
 * readErrorList() copies their text out.
 */
#include "framework.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include "rule_params.h"

namespace slhost {

namespace {

// The module calls back through plain function pointers, during a request
// only; this is the session whose request runs.
ModuleSession *g_running = nullptr;
DataModelStore *g_store = nullptr;

constexpr uint16_t kServiceId = 1;

// Gets from a link embedded in a record to the record itself by stepping back over the offset of
// `link`. The link must sit inside a Record of that type; a bare list anchor such as
// `&obj->params` must not be passed.
template <typename Record>
Record *recordOf(HelpLink *link) {
    char *start = reinterpret_cast<char *>(link) - offsetof(Record, link);
    return static_cast<Record *>(static_cast<void *>(start));
}

}  // namespace

ObjRecord *ObjectList::add(const std::string &path, uint32_t operation,
                           const std::vector<std::pair<uint16_t, std::string>> &params) {
    std::vector<help_requests::Param> named;
    for (const auto &[id, value] : params) {
        const char *name = paramNameOf(id);
        named.push_back({id, name != nullptr ? name : "", value});
    }
    return list_.add(path, operation, named, kServiceId);
}

// Gives one entry per parameter, or a single entry with code 0 for an object without parameters.
// The head is the end mark of the ring and yields no entry.
std::vector<ErrorEntry> readErrorList(ObjRecord *head) {
    std::vector<ErrorEntry> out;
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        ObjRecord *obj = recordOf<ObjRecord>(at);
        bool any = false;
        for (HelpLink *p = obj->params.next; p != nullptr && p != &obj->params; p = p->next) {
            ParamRecord *param = recordOf<ParamRecord>(p);
            out.push_back({obj->name, param->name, param->value,
                           static_cast<int16_t>(param->paramId)});
            any = true;
        }
        if (!any) out.push_back({obj->name, "", "", 0});
    }
    return out;
}

ModuleSession::ModuleSession(LoadedModule &module, DataModelStore &store)
    : module_(module), store_(store) {
    table_.getLogSetting = &ModuleSession::getLogSetting;
    table_.getFromDb = &ModuleSession::getFromDb;
}

ModuleSession::~ModuleSession() {
    if (g_running == this) g_running = nullptr;
}

uint32_t ModuleSession::getLogSetting(uint16_t) {
    return g_running == nullptr ? 0 : g_running->logSetting_;
}

void ModuleSession::overlay(int instance, std::map<uint16_t, std::string> values) {
    overlayInstance_ = instance;
    overlayValues_ = std::move(values);
}

int32_t ModuleSession::getFromDb(ObjRecord *head, void *workArea, const char *path, uint32_t flags,
                                 uint32_t) {
    if (g_store == nullptr || workArea == nullptr) return -1;
    ModuleSession *s = g_running;
    // The overlay answers just a read of instance values for exactly its own path; other reads go
    // on to the store.
    if (s != nullptr && s->overlayInstance_ > 0 && flags == SL_DB_INSTANCE_VALUES && head != nullptr &&
        path != nullptr && instancePath(s->overlayInstance_) == path) {
        ObjRecord *obj = help_addObjList(head, path, 0, 0, HELP_LIST_KIND, 0);
        if (obj == nullptr) return -1;
        for (const auto &[id, value] : s->overlayValues_) {
            const char *name = paramNameOf(id);
            ParamRecord *rec = help_addParamList(obj, name != nullptr ? name : "", 0, value.c_str(), 0);
            if (rec == nullptr) return -1;
            rec->paramId = id;
        }
        return 0;
    }
    return g_store->getFromDb(head, path, flags);
}

Outcome ModuleSession::run(SlRequest &request) {
    request.serviceId = kServiceId;
    g_running = this;
    g_store = &store_;
    module_.host().call(&table_, &request);
    g_running = nullptr;
    g_store = nullptr;
    Outcome out;
    out.status = request.status;
    if (request.objList != nullptr) {
        out.headErrorCode = static_cast<int16_t>(request.objList->errorCode);
        // With status 0 the list still holds the request's own objects, which would read back as
        // errors.
        if (out.status != 0) out.errors = readErrorList(request.objList);
    }
    return out;
}

Outcome ModuleSession::startup() {
    SlRequest request{};
    request.opFlags = SL_OP_INIT;
    return run(request);
}

Outcome ModuleSession::stop() {
    SlRequest request{};
    request.opFlags = SL_OP_UNINIT;
    return run(request);
}

Outcome ModuleSession::change(ObjectList &objects) {
    SlRequest request{};
    request.opFlags = SL_OP_MODIFY;
    request.objList = objects.head();
    return run(request);
}

Outcome ModuleSession::notify(NotifyParams &params) {
    SlRequest request{};
    request.opFlags = SL_OP_NOTIFY;
    request.notifyId = SL_NOTIFY_WEB_LOG;
    request.paramList = params.head();
    return run(request);
}

}  // namespace slhost
