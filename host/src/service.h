// `slhost serve`: the service daemon stand-in.
#pragma once

#include <string>

namespace slhost {

struct ServeOptions {
    std::string modulePath;
    std::string runtimeDir;
    std::string dbPath;
    bool detach = false;
    bool system = false;  // act on the real paths and processes
};

// Returns the exit code.
int serve(const ServeOptions &options);

}  // namespace slhost
