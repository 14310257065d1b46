/*
 * Answers log-setting and database calls from values a test has stored, and builds and reads the
 * linked object lists passed in requests. The table's functions are static and carry no object, so
 * they reach the test's data through g_current, which the constructor sets; a FakeFramework must
 * therefore be alive while its table is used. Lists are read back by walking their links and
 * copying the records into plain structs.
 */
#include "fake_framework.h"

#include <cstddef>
#include <cstring>
#include <stdexcept>

#include "sl_paths.h"

namespace sltest {

namespace {
FakeFramework *g_current = nullptr;

void fillObject(ObjRecord *obj, const std::vector<StoredParam> &params,
                const std::vector<std::string> &names) {
    for (size_t i = 0; i < params.size(); ++i) {
        // A parameter without a given name is called after its id: id 8 becomes P8.
        const std::string name = i < names.size() ? names[i] : "P" + std::to_string(params[i].id);
        ParamRecord *p = help_addParamList(obj, name.c_str(), 0, params[i].value.c_str(), 0);
        if (p == nullptr) throw std::runtime_error("help_addParamList failed");
        p->paramId = params[i].id;
    }
}

template <typename Record>
Record *recordOf(HelpLink *link) {
    // Through void *: the link lies inside a Record, so the start keeps the
    // record's alignment (strict-alignment targets warn on char * casts).
    char *start = reinterpret_cast<char *>(link) - offsetof(Record, link);
    return static_cast<Record *>(static_cast<void *>(start));
}
}  // namespace

FakeFramework::FakeFramework() {
    table_.getLogSetting = &FakeFramework::getLogSetting;
    table_.getFromDb = &FakeFramework::getFromDb;
    g_current = this;
}

FakeFramework::~FakeFramework() {
    // A newer FakeFramework may have taken over; destroying the older one must not cut it off.
    if (g_current == this) g_current = nullptr;
}

std::string FakeFramework::instancePath(int n) {
    return std::string(sl::kServedObject) + std::to_string(n) + ".";
}

void FakeFramework::addInstance(const std::string &path, std::vector<StoredParam> params) {
    instances_.push_back(path);
    // Stores one object for the path. Adding a path twice lists it twice but keeps only the last
    // values.
    values_[path] = {std::move(params)};
}

void FakeFramework::setValues(const std::string &path,
                              std::vector<std::vector<StoredParam>> objects) {
    // Leaves instances_ alone, so a path set only here has values but does not appear in the
    // instance list.
    values_[path] = std::move(objects);
}

void FakeFramework::failPath(const std::string &path, int32_t result) { failures_[path] = result; }

uint32_t FakeFramework::getLogSetting(uint16_t) {
    if (g_current == nullptr) return 0;
    ++g_current->logSettingCalls;
    return g_current->logSetting;
}

int32_t FakeFramework::getFromDb(ObjRecord *head, void *work, const char *path, uint32_t flags,
                                 uint32_t) {
    FakeFramework *self = g_current;
    if (self == nullptr || head == nullptr || work == nullptr || path == nullptr) return -1;
    // Recorded before the scripted failures are looked up, so calls that are made to fail appear
    // in dbCalls too.
    self->dbCalls.push_back({path, flags});
    auto failed = self->failures_.find(path);
    if (failed != self->failures_.end()) return failed->second;
    if (flags == SL_DB_LIST_INSTANCES && std::string(path) == sl::kServedObject) {
        for (const std::string &instance : self->instances_) {
            // The instance list carries names alone; values need a further call per path with
            // SL_DB_INSTANCE_VALUES.
            if (help_addObjList(head, instance.c_str(), 0, 0, HELP_LIST_KIND, 0) == nullptr) return -1;
        }
        return 0;
    }
    if (flags == SL_DB_INSTANCE_VALUES) {
        auto found = self->values_.find(path);
        if (found == self->values_.end()) return 7;  // no such instance
        for (const auto &object : found->second) {
            ObjRecord *obj = help_addObjList(head, path, 0, 0, HELP_LIST_KIND, 0);
            if (obj == nullptr) return -1;
            // No names are passed, so stored parameters come out as P5, P8 and so on, and paramId
            // tells what they are.
            fillObject(obj, object, {});
        }
        return 0;
    }
    return -1;
}

ObjRecord *ObjList::add(const std::string &name, uint32_t operation,
                        const std::vector<StoredParam> &params,
                        const std::vector<std::string> &paramNames) {
    std::vector<help_requests::Param> named;
    for (size_t i = 0; i < params.size(); ++i) {
        named.push_back({params[i].id, i < paramNames.size() ? paramNames[i] : "P" + std::to_string(params[i].id),
                         params[i].value});
    }
    try {
        return list_.add(name, operation, named);
    } catch (const std::bad_alloc &) {
        // Turned into runtime_error, the type fillObject throws when it cannot add a parameter.
        throw std::runtime_error("help_addObjList failed");
    }
}

std::vector<SeenObject> listContents(ObjRecord *head) {
    std::vector<SeenObject> out;
    // The list is a ring through the head. Reaching the head's own link again ends the walk, so an
    // empty ring, whose head points to itself, gives an empty vector. The head itself is not
    // reported as an object.
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        ObjRecord *obj = recordOf<ObjRecord>(at);
        SeenObject seen{obj->name, obj->operation, {}};
        for (HelpLink *p = obj->params.next; p != &obj->params; p = p->next) {
            ParamRecord *param = recordOf<ParamRecord>(p);
            seen.params.push_back({param->name, param->value, param->paramId});
        }
        out.push_back(seen);
    }
    return out;
}

std::vector<NamedObject> namedContents(ObjRecord *head) {
    std::vector<NamedObject> out;
    for (const SeenObject &o : listContents(head)) {
        NamedObject named{o.name, {}};
        // The tuple's order is name, value, id, unlike StoredParam, where the id comes first.
        for (const SeenParam &p : o.params) named.second.emplace_back(p.name, p.value, p.id);
        out.push_back(named);
    }
    return out;
}

std::string paramNameOf(uint16_t id) {
    switch (id) {
        case 3: return "Enable";
        case 4: return "Alias";
        case 5: return "FileName";
        case 6: return "FileSize";
        case 7: return "Persistent";
        case 8: return "Source";
        case 9: return "Destination";
        case 10: return "RemoteIp";
        case 11: return "RemotePort";
        case 12: return "Level";
        case 13: return "FilterText";
        case 14: return "FileLocation";
        default: return "Other";
    }
}

}  // namespace sltest
