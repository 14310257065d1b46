// Scripted stand-in of the service daemon's call table: log setting and database.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "help_objlist.h"
#include "request_lists.h"

namespace sltest {

struct StoredParam {
    uint16_t id;
    std::string value;
};

struct DbCall {
    std::string path;
    uint32_t flags;
};

class FakeFramework {
public:
    FakeFramework();   // becomes the current framework; starts empty
    ~FakeFramework();

    const SlCallTable *table() const { return &table_; }

    // getLogSetting answers this value (0: no setting).
    uint32_t logSetting = 0;
    uint32_t logSettingCalls = 0;

    // Stored instances, in the database's order, and their values.
    void addInstance(const std::string &path, std::vector<StoredParam> params);
    // Values that getFromDb returns for a path; more than one object may be listed.
    void setValues(const std::string &path, std::vector<std::vector<StoredParam>> objects);
    // getFromDb fails for this path (or for the instance list with the served path and flags 2).
    void failPath(const std::string &path, int32_t result = 1);

    std::vector<DbCall> dbCalls;

    static std::string instancePath(int n);  // "Device.DeviceInfo.VendorLogFile.<n>."

private:
    static uint32_t getLogSetting(uint16_t serviceId);
    static int32_t getFromDb(ObjRecord *head, void *work, const char *path, uint32_t flags,
                             uint32_t reserved);

    SlCallTable table_{};
    std::vector<std::string> instances_;
    std::map<std::string, std::vector<std::vector<StoredParam>>> values_;
    std::map<std::string, int32_t> failures_;
};

// A request's object list, owned by the test as the framework would own it.
class ObjList {
public:
    ObjRecord *head() const { return list_.head(); }
    // Parameters named by paramNames in order, else "P<id>".
    ObjRecord *add(const std::string &name, uint32_t operation,
                   const std::vector<StoredParam> &params = {},
                   const std::vector<std::string> &paramNames = {});

private:
    help_requests::ObjectList list_;
};

// A notification's parameter list: a head ParamRecord and its members.
using NotifyParams = help_requests::NotifyParams;

// The objects of a list as (name, operation, errorCode) and their parameters.
struct SeenParam {
    std::string name;
    std::string value;
    uint16_t id;
};
struct SeenObject {
    std::string name;
    uint32_t operation;
    std::vector<SeenParam> params;
};
std::vector<SeenObject> listContents(ObjRecord *head);

// The same by name only, each object with its parameters as (name, value, id):
// what the framework reads back from an error list.
using NamedParam = std::tuple<std::string, std::string, uint16_t>;
using NamedObject = std::pair<std::string, std::vector<NamedParam>>;
std::vector<NamedObject> namedContents(ObjRecord *head);

// The data model's name of a parameter id, as requests carry it.
std::string paramNameOf(uint16_t id);

}  // namespace sltest
