// Hands a configuration file to the real syslog-ng for a syntax check.
#pragma once

#include <string>

namespace sltest {

// The stock daemon needs a version line and lacks the device build's
// file_size_limit() option; the copy it checks is adapted, never the original.
std::string adaptForStockDaemon(const std::string &bytes);

struct DaemonVerdict {
    bool available;   // a syslog-ng binary was found
    bool accepted;    // --syntax-only exited 0
    std::string output;
};

// Checks confFile with the daemon; workDir receives the adapted copy and output.
DaemonVerdict checkWithDaemon(const std::string &confFile, const std::string &workDir);

}  // namespace sltest

// Expects the daemon to accept the file; marks the test skipped, with the reason,
// where no syslog-ng is installed.
#define EXPECT_DAEMON_ACCEPTS(confFile, workDir)                                             \
    do {                                                                                     \
        const ::sltest::DaemonVerdict verdict_ = ::sltest::checkWithDaemon(confFile, workDir); \
        if (!verdict_.available) {                                                           \
            GTEST_SKIP() << "syslog-ng is not installed: daemon syntax check skipped";       \
        }                                                                                    \
        EXPECT_TRUE(verdict_.accepted) << verdict_.output;                                   \
    } while (0)
