/*
 * Defines the two process-library functions so that they record their arguments and return preset
 * results. Both write to one static KeltoDouble, so calls pile up across tests until it is reset.
 */
#include "kelto_double.h"

#include <cerrno>

#include "kelto.h"

namespace sltest {
KeltoDouble &KeltoDouble::instance() {
    static KeltoDouble double_;
    return double_;
}
}  // namespace sltest

extern "C" int kelto_spawn(const char *cmdline, int flags, int *child) {
    auto &d = sltest::KeltoDouble::instance();
    d.calls.push_back({sltest::KeltoCall::Spawn, cmdline ? cmdline : "<null>", flags});
    d.childArgWasZero = child != nullptr && *child == 0;
    // Only a nonzero result sets errno; otherwise the caller's value stays.
    if (d.spawnResult != 0) errno = d.spawnErrno;
    return d.spawnResult;
}

extern "C" int kelto_killAll(const char *name, int sig) {
    auto &d = sltest::KeltoDouble::instance();
    d.calls.push_back({sltest::KeltoCall::KillAll, name ? name : "<null>", sig});
    return d.killAllResult;
}
