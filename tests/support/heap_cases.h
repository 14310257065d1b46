// The module's heap for a startup and each kind of change on a data model of
// N rules (bulk_rules.h), shared by the heap's test and its benchmark.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sltest::heap {

struct Measured {
    std::string name;
    size_t peak;      // the most the module held at once during the request
    size_t leftover;  // what it still held after it
    int status;       // the request's status (a notification's is not set: 0)
    bool refusal;     // a case that the module must refuse
    bool undone;      // the request that undid it was taken
    // The request came out as the case means it to, and was undone.
    bool asMeant() const { return leftover == 0 && undone && (refusal ? status != 0 : status == 0); }
};

// Startup on N rules, then each change kind in turn, every change undone
// before the next one (untimed, uncounted), so each sees N rules.
// The scratch root lies under base.
std::vector<Measured> measure(const std::string &base, int rules);

// The cases' names, in measure()'s order.
const std::vector<std::string> &caseNames();

}  // namespace sltest::heap
