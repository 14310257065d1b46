// `slhost serve`: the service daemon stand-in.
#pragma once

#include <string>

namespace slhost {

struct ServeOptions {
    std::string modulePath;
    std::string stateDir;  // holds the sandbox (<state>/sandbox)
    std::string runtimeDir;
    std::string dbPath;
    bool detach = false;
    bool system = false;  // no sandbox: act on the real paths and processes
    std::string http;     // [ADDR:]PORT of the page; empty: no page
};

// Runs the service in the sandbox (or, with system, without one); returns
// the exit code.
int serve(const ServeOptions &options);

}  // namespace slhost
