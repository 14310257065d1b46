// Each test process runs its tests inside a sandbox of its own: the process
// re-executes itself as the sandbox's body, with the state directory in its
// environment. The module there starts, signals and kills the stock daemon on
// the real fixed paths, all private. Where no sandbox can be made, the tests
// run outside and fail naming what is missing (needs.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "daemon_env.h"
#include "files.h"
#include "sandbox.h"

namespace {

bool listingOnly(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

// A directory name for the state of this run, from the test filter if any.
std::string label(int argc, char **argv) {
    std::string name = "all";
    const std::string flag = "--gtest_filter=";
    for (int i = 1; i < argc; ++i) {
        if (strncmp(argv[i], flag.c_str(), flag.size()) == 0) name = argv[i] + flag.size();
    }
    for (char &c : name) {
        if (c == '/' || c == '*' || c == ':' || c == ' ') c = '_';
    }
    return name.substr(0, 120);
}

}  // namespace

int main(int argc, char **argv) {
    if (getenv(sldaemon::kStateEnv) != nullptr || getenv(sldaemon::kUnavailableEnv) != nullptr ||
        listingOnly(argc, argv)) {
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const std::string why = sandbox::unavailableReason();
    if (!why.empty()) {
        setenv(sldaemon::kUnavailableEnv, why.c_str(), 1);
        ::testing::InitGoogleTest(&argc, argv);
        return RUN_ALL_TESTS();
    }
    const std::string base = std::string(SL_TEST_SCRATCH) + "/daemon";
    sltest::makeDirs(base);
    std::string state = base + "/" + label(argc, argv) + ".XXXXXX";
    if (mkdtemp(state.data()) == nullptr) {
        std::cerr << "cannot make " << state << "\n";
        return 1;
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        std::cerr << "cannot find this program\n";
        return 1;
    }
    sandbox::Config cfg;
    cfg.stateDir = state;
    cfg.pathPrepend = {SL_STOCK_BIN_DIR};
    std::string error;
    const int code = sandbox::run(
        cfg,
        [&]() {
            setenv(sldaemon::kStateEnv, state.c_str(), 1);
            // The device's image has the module's directory; the private /opt starts empty.
            sltest::makeDirs("/opt/brevok/etc");
            execv(self, argv);
            return 127;
        },
        &error);
    if (code < 0) {
        std::cerr << error << "\n";
        return 1;
    }
    // Kept for inspection when something failed.
    if (code == 0) sltest::removeTree(state);
    else std::cerr << "sandbox state kept in " << state << "\n";
    return code;
}
