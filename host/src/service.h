// `slhost serve`: the service daemon stand-in.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace slhost {

struct ServeOptions {
    std::string modulePath;
    std::string stateDir;  // holds the sandbox (<state>/sandbox)
    std::string runtimeDir;
    std::string dbPath;
    bool detach = false;
    bool system = false;  // no sandbox: act on the real paths and processes
    pid_t servicePid = 0;  // the pid that signals act on, as the host sees it (set by serve)
    std::string http;     // [ADDR:]PORT of the page; empty: no page
    std::vector<std::string> httpNames;  // host names the page answers as
    size_t liveKeepMiB = 16;             // what each live view of the page keeps
};

// Runs the service in the sandbox (or, with system, without one); returns
// the exit code.
int serve(const ServeOptions &options);

}  // namespace slhost
