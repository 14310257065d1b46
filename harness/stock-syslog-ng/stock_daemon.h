// What Debian's stock syslog-ng needs to read the module's file: one place for
// the stand-in, the tests' syntax checks and the real-daemon proof.
#pragma once

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace stockdaemon {

// The stock daemon. Started by this path, its first argument is not the bare
// name "syslog-ng", so the module's process lookup finds only the stand-in.
inline constexpr char kDaemonPath[] = "/usr/sbin/syslog-ng";
// Compatibility mode: the file is written for the older daemon of the device,
// where the later of two same-named filters applies (3.5 and later refuse it).
inline constexpr char kVersionLine[] = "@version: 3.0\n";

inline const std::regex &sizeLimitClause() {
    // The device's build has a size option on file(); the stock one has none.
    static const std::regex clause(" file_size_limit\\((-?[0-9]+)\\)");
    return clause;
}

// The stock daemon's reading of the module's file.
inline std::string adapt(const std::string &moduleFile) {
    return kVersionLine + std::regex_replace(moduleFile, sizeLimitClause(), "");
}

// The size limits that adapt() drops: the stock daemon does not enforce them.
inline std::vector<std::string> droppedSizeLimits(const std::string &moduleFile) {
    std::vector<std::string> limits;
    for (std::sregex_iterator it(moduleFile.begin(), moduleFile.end(), sizeLimitClause()), end;
         it != end; ++it) {
        limits.push_back((*it)[1].str());
    }
    return limits;
}

// Where the stand-in keeps the adapted copy, the daemon's own files and the
// record of everything the daemon said (SL_STOCK_RUN_DIR names another).
inline constexpr char kDefaultRunDir[] = "/run/stock-syslog-ng";
inline constexpr char kDaemonLogName[] = "syslog-ng.log";
// What the daemon says once its configuration is in force: after a start,
// and after a reload.
inline constexpr char kStartedText[] = "syslog-ng starting up";
inline constexpr char kReloadedText[] = "Configuration reload finished";

// The daemon binary: SL_STOCK_DAEMON names another one (a test double, a build).
inline std::string daemonPath() {
    const char *over = std::getenv("SL_STOCK_DAEMON");
    return over != nullptr && *over != '\0' ? over : kDaemonPath;
}

}  // namespace stockdaemon
