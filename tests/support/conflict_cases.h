// Pairs of rules that share a destination, or seem to and do not: the second
// rule comes after the first, by an add, by a change of an existing rule, or
// in the stored list at startup. Shared by the module's tests and the proof
// against the real daemon, which refuses a file where two rules write one file
// or send to one address and port.
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fake_framework.h"
#include "sl_rule_params.h"

namespace sltest {

struct ConflictRule {
    int instance;
    std::vector<StoredParam> params;
};

enum class Verdict {
    Written,   // both rules are written
    InUse,     // the second is refused: the first has its destination
    Device,    // the second is refused: the base section writes its file
};

struct ConflictCase {
    const char *label;
    ConflictRule first;
    ConflictRule second;
    Verdict verdict;
    uint16_t paramId;     // refused: the parameter the error list names
    std::string message;  // refused: its value
    // The second rule is the first one, changed: only a change applies.
    bool sameRule = false;
};

// Test names and failures show the case's label, not its bytes.
inline void PrintTo(const ConflictCase &c, std::ostream *os) { *os << c.label; }

inline std::vector<StoredParam> fileRule(const std::string &location, const std::string &name,
                                         const std::string &level = "info") {
    return {{8, "user"}, {9, "file"}, {12, level}, {14, location}, {5, name}};
}
inline std::vector<StoredParam> remoteRule(const std::string &address, const std::string &port) {
    return {{8, "user"}, {9, "remote"}, {12, "err"}, {10, address}, {11, port}};
}
inline std::vector<StoredParam> sharedRule(const std::string &destination) {
    return {{8, "both"}, {9, destination}, {12, "warn"}};
}

inline std::string fileInUse(int instance) {
    char text[128];
    snprintf(text, sizeof text, SL_FILE_IN_USE_MESSAGE, instance);
    return text;
}
inline std::string addressInUse(int instance) {
    char text[128];
    snprintf(text, sizeof text, SL_ADDRESS_IN_USE_MESSAGE, instance);
    return text;
}

// What a changed rule holds before it is changed: a destination no other rule has.
inline std::vector<StoredParam> beforeTheChange() { return sharedRule("telnet"); }

inline const std::vector<ConflictCase> &conflictCases() {
    static const std::vector<ConflictCase> cases = {
        {"SameFileSpelledOtherwise", {2, fileRule("/var/log", "a.log")},
         {3, fileRule("/var//log/", "a.log")}, Verdict::InUse, 5,
         fileInUse(2)},
        {"SameFileThroughDotParts", {2, fileRule("/var/log", "a.log")},
         {3, fileRule("/var/./log/.", "a.log")}, Verdict::InUse, 5,
         fileInUse(2)},
        {"SameFileInOtherCase", {2, fileRule("/var/log", "a.log")}, {3, fileRule("/var/log", "A.log")},
         Verdict::Written, 0, ""},
        // The last parts are equal: only the whole path, compared with case, tells them apart.
        {"SameNameInADirectoryOfOtherCase", {2, fileRule("/var/log", "a.log")}, {3, fileRule("/var/Log", "a.log")},
         Verdict::Written, 0, ""},
        {"ProtectedRulesFile", {1, {{8, "both"}, {9, "file"}, {12, "info"}, {14, "/var/log"}, {5, "messages"}}},
         {3, fileRule("/var/log", "messages", "err")}, Verdict::InUse, 5,
         fileInUse(1)},
        {"ConsoleDeviceBesideAConsoleRule", {2, sharedRule("console")}, {3, fileRule("/dev", "console")},
         Verdict::Device, 5, sl::kFileIsConsoleMessage},
        {"TelnetDeviceBesideATelnetRule", {2, sharedRule("telnet")}, {3, fileRule("/dev/pts/", "0")},
         Verdict::Device, 5, sl::kFileIsTelnetMessage},
        {"SameAddressAndPort", {3, remoteRule("192.0.2.10", "514")}, {4, remoteRule("192.0.2.10", "514")},
         Verdict::InUse, 10, addressInUse(3)},
        {"SameAddressInAnotherForm", {3, remoteRule("192.0.2.10", "514")},
         {4, remoteRule("0xc0.0.2.10", "514")}, Verdict::InUse, 10,
         addressInUse(3)},
        {"SameAddressOtherPort", {3, remoteRule("192.0.2.10", "514")}, {4, remoteRule("192.0.2.10", "515")},
         Verdict::Written, 0, ""},
        {"TwoConsoles", {2, sharedRule("console")}, {3, sharedRule("console")}, Verdict::Written, 0, ""},
        {"TwoTelnets", {2, sharedRule("telnet")}, {3, sharedRule("telnet")}, Verdict::Written, 0, ""},
        {"RuleOntoItsOwnPath", {3, fileRule("/var/log", "a.log")}, {3, fileRule("/var/log/", "a.log", "err")},
         Verdict::Written, 0, "", true},
        {"RemoteRuleOntoItsOwnAddress", {3, remoteRule("192.0.2.10", "514")},
         {3, remoteRule("192.0.2.10", "514abc")}, Verdict::Written, 0, "", true},
    };
    return cases;
}

// The cases of two rules: an add or a startup with both stored applies to them
// only (one stored rule has one destination).
inline const std::vector<ConflictCase> &conflictCasesOfTwoRules() {
    static const std::vector<ConflictCase> cases = [] {
        std::vector<ConflictCase> out;
        for (const ConflictCase &c : conflictCases()) {
            if (!c.sameRule) out.push_back(c);
        }
        return out;
    }();
    return cases;
}

}  // namespace sltest
