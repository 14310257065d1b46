#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace slhost {

namespace {
std::string envOr(const char *name, const std::string &fallback) {
    const char *v = getenv(name);
    return v != nullptr && v[0] == '/' ? std::string(v) : fallback;
}

std::string homeDir() {
    const char *home = getenv("HOME");
    if (home != nullptr && home[0] == '/') return home;
    const struct passwd *pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}
}  // namespace

std::string defaultRuntimeDir() {
    const char *xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/slhost";
    return "/tmp/slhost-" + std::to_string(getuid());
}

std::string defaultDbPath() {
    return envOr("XDG_STATE_HOME", homeDir() + "/.local/state") + "/slhost/datamodel.db";
}

std::string socketPath(const std::string &runtimeDir) { return runtimeDir + "/socket"; }

std::string defaultModulePath() {
    std::error_code ec;
    if (std::filesystem::exists(SLHOST_BUILT_MODULE, ec)) return SLHOST_BUILT_MODULE;
    return SLHOST_INSTALLED_MODULE;
}

}  // namespace slhost
