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

// Statistics per destination and filter for `syslog-ng-ctl stats` and
// `query`; appended after the module's text, so its line numbers move by the
// version line only.
inline constexpr char kStatsOptions[] = "options { stats_level(1); };\n";

// SL_STOCK_TIME_REOPEN=N (seconds, 1 to 3600) shortens the daemon's wait
// before it reopens a file or connection that failed (60 s by default), so
// that tests see a suspended destination recover; the module's file never
// holds it.
inline constexpr char kTimeReopenVariable[] = "SL_STOCK_TIME_REOPEN";

// The options block for a time_reopen from the environment; empty without one.
inline std::string timeReopenOptions() {
    const char *text = std::getenv(kTimeReopenVariable);
    if (text == nullptr || *text == '\0') return "";
    char *end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (*end != '\0' || seconds < 1 || seconds > 3600) return "";
    return "options { time_reopen(" + std::to_string(seconds) + "); };\n";
}

// The copy the stand-in runs: the stock reading plus the statistics (and a
// shortened time_reopen where the environment asks for one).
inline std::string standInCopy(const std::string &moduleFile) {
    return adapt(moduleFile) + kStatsOptions + timeReopenOptions();
}

// Whether copy is what standInCopy() makes of moduleFile now, whatever
// time_reopen the stand-in's own environment added: the stand-in runs the
// module's file as it is only while its copy is.
inline bool isCopyOf(const std::string &copy, const std::string &moduleFile) {
    const std::string made = adapt(moduleFile) + kStatsOptions;
    if (copy.compare(0, made.size(), made) != 0 || copy.size() < made.size()) return false;
    const std::string rest = copy.substr(made.size());
    static const std::regex reopen("options \\{ time_reopen\\([0-9]+\\); \\};\n");
    return rest.empty() || std::regex_match(rest, reopen);
}

// A place the daemon points at in the copy, as a place in the module's file:
// one line up (the version line), and on that line the columns of the
// dropped size clauses before it taken off. False for a line the module's
// file does not have (the statistics).
inline bool moduleLocation(const std::string &moduleFile, long *line, long *column) {
    long want = *line - 1;
    if (want < 1) return false;
    size_t start = 0;
    for (long n = 1; n < want; ++n) {
        start = moduleFile.find('\n', start);
        if (start == std::string::npos) return false;
        ++start;
    }
    if (start >= moduleFile.size()) return false;
    const size_t end = moduleFile.find('\n', start);
    const std::string text = moduleFile.substr(start, end == std::string::npos ? std::string::npos : end - start);
    long col = *column;
    long removed = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), sizeLimitClause()), stop; it != stop; ++it) {
        const long at = static_cast<long>(it->position()) + 1 - removed;  // 1-based column in the copy
        if (at > col) break;
        removed += static_cast<long>(it->length());
    }
    *line = want;
    *column = col + removed;
    return true;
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
// In the run directory: the daemon's control socket (`syslog-ng-ctl -c`),
// and the stand-in's verdict on the latest start or reload (verdict.h).
inline constexpr char kControlName[] = "syslog-ng.ctl";
inline constexpr char kVerdictName[] = "verdict";
inline constexpr char kCopyName[] = "syslog-ng.conf";
// The same in the default run directory, as slhost sees them in the sandbox.
inline const std::string kControlSocket = std::string(kDefaultRunDir) + "/" + kControlName;
inline const std::string kVerdictPath = std::string(kDefaultRunDir) + "/" + kVerdictName;
inline const std::string kCopyPath = std::string(kDefaultRunDir) + "/" + kCopyName;
// The control tool that forwards a reload and answers once the daemon has.
inline constexpr char kCtlPath[] = "/usr/sbin/syslog-ng-ctl";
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
