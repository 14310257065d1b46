// The module's heap, counted: a program linked with this library replaces
// malloc, calloc, realloc and free (every call passes to the C library's
// own allocator, and the C library's own calls, such as strdup's, come here
// too) and wraps the framework's object-list functions at link time.
//
// A block counts as the module's when it is made inside ModuleCall and not
// inside the framework: the data model's getFromDb (through frameworkTable)
// and the object-list functions that fill or empty lists (help_delObj,
// help_addObjList, help_addParamList, help_copyCompleteObjList) are the
// framework's, so the records the service hands in or hands back are never
// the module's. help_calloc and help_free are the module's own copies: what
// they make is the module's, as is what its strdup makes.
#pragma once

#include <cstddef>

#include "help_objlist.h"

namespace sltest::heap {

// The module's live bytes now, and the most since the last resetPeak().
size_t live();
size_t peak();
void resetPeak();

// Marks the module's own work: a request through the entry point.
class ModuleCall {
public:
    ModuleCall();
    ~ModuleCall();
    ModuleCall(const ModuleCall &) = delete;
    ModuleCall &operator=(const ModuleCall &) = delete;
};

// Marks work that is not the module's, made on its behalf (the system log).
class Outside {
public:
    Outside();
    ~Outside();
    Outside(const Outside &) = delete;
    Outside &operator=(const Outside &) = delete;
};

// table with getFromDb marked as the framework's work.
SlCallTable frameworkTable(const SlCallTable &table);

}  // namespace sltest::heap
