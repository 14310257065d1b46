// Hands a configuration file to the real syslog-ng for a check.
#pragma once

#include <string>

#include "needs.h"

namespace sltest {

struct DaemonVerdict {
    bool available;    // the stock syslog-ng binary was found
    bool accepted;     // the daemon exited 0
    std::string output;        // what it said, headed by the command
    std::string preprocessed;  // --preprocess-into: the file as the daemon read it
};

// Checks confFile with the stock daemon (--syntax-only) on the adapted copy
// that the stock-daemon stand-in would run; workDir receives copy and output.
DaemonVerdict checkWithDaemon(const std::string &confFile, const std::string &workDir);
// The same with --preprocess-into: backticks substituted, as the parser sees it.
DaemonVerdict preprocessWithDaemon(const std::string &confFile, const std::string &workDir);

}  // namespace sltest

// Expects the daemon to accept the file; where no syslog-ng is installed the
// test fails, naming it (needs.h).
#define EXPECT_DAEMON_ACCEPTS(confFile, workDir)                                                   \
    do {                                                                                           \
        const ::sltest::DaemonVerdict verdict_ = ::sltest::checkWithDaemon(confFile, workDir);     \
        SL_NEED("daemon", verdict_.available ? "" : "syslog-ng (syslog-ng-core) for the syntax check"); \
        EXPECT_TRUE(verdict_.accepted) << verdict_.output;                                         \
    } while (0)
