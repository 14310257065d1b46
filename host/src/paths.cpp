#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace slhost {

namespace {
// Only an absolute value counts: unset, empty or relative, as in "state", gives the fallback.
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

bool holdsStandIn(const std::filesystem::path &dir) {
    const std::string exe = (dir / "syslog-ng").string();
    return access(exe.c_str(), X_OK) == 0;
}
}  // namespace

std::string defaultStateDir() { return envOr("XDG_STATE_HOME", homeDir() + "/.local/state") + "/slhost"; }

std::string runtimeDirOf(const std::string &stateDir) { return stateDir + "/run"; }

std::string dbPathOf(const std::string &stateDir) { return stateDir + "/datamodel.db"; }

std::string sandboxDirOf(const std::string &stateDir) { return stateDir + "/sandbox"; }

std::string socketPath(const std::string &runtimeDir) { return runtimeDir + "/socket"; }

std::string pidFilePath(const std::string &runtimeDir) { return runtimeDir + "/slhost.pid"; }

std::string defaultModulePath() {
    std::error_code ec;
    // With ec, a failed check reads as absent instead of throwing; the installed path is returned
    // unchecked.
    if (std::filesystem::exists(SLHOST_BUILT_MODULE, ec)) return SLHOST_BUILT_MODULE;
    return SLHOST_INSTALLED_MODULE;
}

std::string standInBinDir() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /opt/x/bin/prog this tries /opt/x/bin/stock-bin, then /opt/x/stock-bin.
        for (const std::filesystem::path &dir : {self.parent_path() / "stock-bin",
                                                 self.parent_path().parent_path() / "stock-bin"}) {
            if (holdsStandIn(dir)) return dir.lexically_normal().string();
        }
    }
    if (holdsStandIn(SLHOST_STAND_IN_BIN_DIR)) return SLHOST_STAND_IN_BIN_DIR;
    return "";
}

std::string absolutePath(const std::string &path) {
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(path, ec);
    // Purely textual: "a/../b" becomes "b" under the working directory even if a is a link.
    return ec ? path : abs.lexically_normal().string();
}

}  // namespace slhost
