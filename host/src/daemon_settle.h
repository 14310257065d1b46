// Inside the sandbox, a request that starts or reloads the daemon is answered
// once the daemon has done so, so that a message sent after the answer meets
// the new configuration (and a reload never reaches a daemon still starting).
// The stock-daemon stand-in records the daemon's messages in one log that
// only grows.
#pragma once

#include <chrono>
#include <string>

#include "stock_daemon.h"

namespace slhost {

// The stand-in's record of the daemon's messages, as the sandbox sees it.
inline const std::string kStandInDaemonLog =
    std::string(stockdaemon::kDefaultRunDir) + "/" + stockdaemon::kDaemonLogName;

class DaemonSettle {
public:
    explicit DaemonSettle(std::string logPath = kStandInDaemonLog);
    // Marks where the log stands before a request.
    void mark();
    // Waits until the daemon, after the mark, started or finished a reload;
    // false when the limit passed first or no daemon runs.
    bool waitStartedOrReloaded(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::string tail() const;
    std::string path_;
    long long mark_ = 0;
};

// Whether a process whose first argument's last component is syslog-ng runs
// (this PID namespace's /proc).
bool daemonRuns();

}  // namespace slhost
