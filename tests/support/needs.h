// What a test needs of the machine (the daemon, private namespaces, root...),
// and a run's explicit choice to leave such a layer unproven. A test whose
// need is missing fails and names it; only a run started with SL_UNPROVEN
// naming that layer (scripts/test.sh --unproven LAYER) skips it instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace sltest {

// The layers a run may leave unproven, as SL_UNPROVEN names them.
//   daemon      Debian's syslog-ng (syslog-ng-core)
//   namespaces  private mount, PID and network namespaces (the sandbox)
//   root        tests that act as another user
// (valgrind, node and chromium are the ctest wrapper's: tests/support/needing.sh.)
inline bool unprovenByChoice(const char *layer) {
    const char *list = getenv("SL_UNPROVEN");
    if (list == nullptr) return false;
    const std::string words = list;
    const size_t n = strlen(layer);
    for (size_t at = 0; at < words.size();) {
        const size_t end = words.find_first_of(", ", at);
        const size_t len = (end == std::string::npos ? words.size() : end) - at;
        if (len == n && words.compare(at, len, layer) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

inline std::string missingNeedText(const char *layer, const std::string &missing) {
    return "missing: " + missing + " (layer \"" + layer +
           "\"; a run that leaves it unproven says so: scripts/test.sh --unproven " + layer + ")";
}

}  // namespace sltest

// Ends the test (or its SetUp) when `missing` is not empty: skipped where the
// run chose to leave `layer` unproven, else failed with what is missing.
#define SL_NEED(layer, missing)                                                                 \
    do {                                                                                        \
        const std::string missing_ = (missing);                                                 \
        if (!missing_.empty()) {                                                                \
            if (::sltest::unprovenByChoice(layer)) {                                            \
                GTEST_SKIP() << "left unproven by SL_UNPROVEN (" << (layer) << "): " << missing_; \
            }                                                                                   \
            FAIL() << ::sltest::missingNeedText(layer, missing_);                               \
        }                                                                                       \
    } while (0)
