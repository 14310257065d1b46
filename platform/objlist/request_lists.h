// The lists of a request, built as the framework builds them: an object list
// owned by its maker (head from help_calloc, members through help_addObjList
// and help_addParamList, all released with help_delObj), and a notification's
// parameter list (a head ParamRecord and members that never move). One builder
// for slhost, the tests, the fuzz targets and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "help_objlist.h"

namespace help_requests {

struct Param {
    uint16_t id;
    std::string name;  // the data model's name, as requests carry it
    std::string value;
};

class ObjectList {
public:
    ObjectList();  // throws std::bad_alloc when no head can be made
    ~ObjectList();
    ObjectList(const ObjectList &) = delete;
    ObjectList &operator=(const ObjectList &) = delete;

    ObjRecord *head() const { return head_; }
    // One object with its parameters in the order given; throws std::bad_alloc.
    ObjRecord *add(const std::string &path, uint32_t operation, const std::vector<Param> &params,
                   uint16_t serviceId = 0);

private:
    ObjRecord *head_;
};

class NotifyParams {
public:
    explicit NotifyParams(size_t capacity = 64);
    NotifyParams(const NotifyParams &) = delete;
    NotifyParams &operator=(const NotifyParams &) = delete;

    ParamRecord *head() { return &records_.front(); }
    // Texts longer than the record's fields are cut; throws std::length_error
    // beyond the capacity.
    void add(const std::string &name, const std::string &value);

private:
    std::vector<ParamRecord> records_;  // fixed size: members never move
    size_t used_ = 1;
};

}  // namespace help_requests
