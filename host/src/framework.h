// The framework side of a request: the call table the module calls back
// through, the request records built as the framework builds them, and the
// error list read back from a rejected change.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "datamodel_store.h"
#include "help_objlist.h"
#include "module_loader.h"
#include "request_lists.h"

namespace slhost {

// An object list owned by the caller, as the framework owns a request's list;
// parameters carry their id and their data-model name.
class ObjectList {
public:
    ObjRecord *head() const { return list_.head(); }
    ObjRecord *add(const std::string &path, uint32_t operation,
                   const std::vector<std::pair<uint16_t, std::string>> &params);

private:
    help_requests::ObjectList list_;
};

// A notification's parameter list.
using NotifyParams = help_requests::NotifyParams;

struct ErrorEntry {
    std::string object;
    std::string param;    // empty for an object without a parameter
    std::string message;
    int16_t code = 0;     // the parameter's id: the low 16 bits of the status
};

struct Outcome {
    int32_t status = 0;
    int16_t headErrorCode = 0;  // a generic failure's code
    std::vector<ErrorEntry> errors;
};

// Reads an error list (or any object list) back.
std::vector<ErrorEntry> readErrorList(ObjRecord *head);

// Hands requests to a loaded module one at a time, with a call table whose
// database is the store.
class ModuleSession {
public:
    ModuleSession(LoadedModule &module, DataModelStore &store);
    ~ModuleSession();
    ModuleSession(const ModuleSession &) = delete;
    ModuleSession &operator=(const ModuleSession &) = delete;

    // What getLogSetting answers: level * 10 + sink mask, 0 for none.
    void setLogSetting(uint32_t value) { logSetting_ = value; }
    uint32_t logSetting() const { return logSetting_; }

    // Until clearOverlay(), the module reads these values for the instance
    // instead of the store's: an inverse request for a rule the store never
    // kept reads the rule as the module wrote it.
    void overlay(int instance, std::map<uint16_t, std::string> values);
    void clearOverlay() { overlayInstance_ = 0; overlayValues_.clear(); }

    Outcome startup();
    Outcome stop();
    // A rule change over the list; on failure the list holds the error list.
    Outcome change(ObjectList &objects);
    Outcome notify(NotifyParams &params);

private:
    Outcome run(SlRequest &request);
    static uint32_t getLogSetting(uint16_t serviceId);
    static int32_t getFromDb(ObjRecord *head, void *workArea, const char *path, uint32_t flags,
                             uint32_t reserved);

    LoadedModule &module_;
    DataModelStore &store_;
    SlCallTable table_{};
    uint32_t logSetting_ = 0;
    int overlayInstance_ = 0;
    std::map<uint16_t, std::string> overlayValues_;
};

}  // namespace slhost
