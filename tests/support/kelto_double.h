// Records the module's calls into the process library instead of acting on them.
#pragma once

#include <string>
#include <vector>

namespace sltest {

struct KeltoCall {
    enum Kind { Spawn, KillAll } kind;
    std::string text;  // command line or process name
    int number;        // spawn flags or signal
};

struct KeltoDouble {
    std::vector<KeltoCall> calls;
    int spawnResult = 0;
    int spawnErrno = 0;    // errno left behind by a failing spawn
    int killAllResult = 0;
    bool childArgWasZero = true;  // the int handed to spawn held 0

    void reset() { *this = KeltoDouble(); }
    static KeltoDouble &instance();
};

}  // namespace sltest
