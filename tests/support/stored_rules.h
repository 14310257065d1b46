// Stored rules that several suites put into the scripted framework: a console
// rule with a text filter, a remote rule and a file rule with a size limit.
#pragma once

#include <cstdint>
#include <vector>

#include "fake_framework.h"

namespace sltest {

inline const std::vector<StoredParam> kRule2 = {
    {8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}};
inline const std::vector<StoredParam> kRule4 = {
    {8, "kernel"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "err"}};
inline const std::vector<StoredParam> kRule6 = {{5, "app.log"}, {6, "64"}, {8, "user"},
                                                {9, "file"},    {12, "warn"}, {14, "/var/log"}};

// The three, stored as instances 2, 4 and 6.
inline void storeRules(FakeFramework &framework) {
    framework.addInstance(FakeFramework::instancePath(2), kRule2);
    framework.addInstance(FakeFramework::instancePath(4), kRule4);
    framework.addInstance(FakeFramework::instancePath(6), kRule6);
}

// What a notification leaves in the request's status: it writes none.
constexpr int32_t kNoStatus = 0x5A5A;

}  // namespace sltest
