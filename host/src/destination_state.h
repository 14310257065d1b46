// What the daemon does with each rule's destination: from its own log lines
// on opening files and connections (3.38's statistics carry no state) and
// its counters (`syslog-ng-ctl stats`), tied to a rule by the destination's
// name in the file ("d_2_app.log", "d_3"; console and telnet rules share the
// base section's "console" and "telnet").
#pragma once

#include "json.h"

#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace slhost {

// The destination name that a rule's block declares or names.
std::string destinationNameOf(int instance, const std::string &destination, const std::string &fileName);

// One destination's counters, as `syslog-ng-ctl stats` gives them.
struct DestinationCounters {
    bool declared = false;  // the daemon has the destination ("destination;NAME;;a;processed")
    bool opened = false;    // its writer exists ("dst.file;NAME#0;PATH"): a file gets one with its first message
    std::string target;     // the writer's file path, or "HOST:PORT"
    long long matched = 0;  // handed to the destination by the log statements
    long long written = 0;
    long long dropped = 0;
    long long queued = 0;
};

// `syslog-ng-ctl stats` (SourceName;SourceId;SourceInstance;State;Type;Number) per destination name.
std::map<std::string, DestinationCounters> parseDestinationStats(const std::string &csv);

// What the daemon said about a file or a connection.
struct DestinationEvent {
    enum Kind { kOpenFailed, kBroken, kEstablished } kind;
    std::string target;  // the file path, or "HOST:PORT"
    time_t at = 0;
    std::string reason;  // the daemon's own words: "No such file or directory (2)"
    long reopen = 0;     // seconds until the daemon tries again (time_reopen)
};

// The events in the daemon's output since its latest start, oldest first.
// Lines are "[YYYY-MM-DDTHH:MM:SS.us] MESSAGE; key='value', ...", in local time.
std::vector<DestinationEvent> destinationEvents(const std::string &daemonOutput);

// A state word of the answers (JSON "state").
inline constexpr char kDelivering[] = "delivering";
inline constexpr char kFailing[] = "failing";
inline constexpr char kUnused[] = "unused";
inline constexpr char kUnknownState[] = "unknown";

struct DestinationState {
    std::string state = kUnknownState;
    std::string destination;  // its name in the file
    std::string target;       // file path or HOST:PORT, as the daemon names it
    std::string reason;       // failing: the daemon's words; unknown: why nothing is known
    std::string since;        // failing: when the daemon said so (ISO-8601, UTC)
    std::string until;        // suspended: when the daemon tries again
    time_t reopenAt = 0;      // the same as a moment (0: none)
    std::optional<DestinationCounters> counters;

    bool failing() const { return state == kFailing; }
    // Failing, and the daemon waits until reopenAt before it tries again.
    bool suspendedAt(time_t now) const { return failing() && reopenAt > now; }
    // One line for a person: "failing since ...: cannot open the file ...".
    std::string words() const;
    Json json() const;
};

// The state of one destination from what the daemon said and counted, at now.
// isFile: a file destination, which the daemon opens with its first message.
DestinationState judgeDestination(const std::string &name, bool isFile,
                                  const std::map<std::string, DestinationCounters> &stats,
                                  const std::vector<DestinationEvent> &events, time_t now);

// "2026-12-25T04:37:08Z" for a moment.
std::string isoUtc(time_t t);

// Gathers the daemon's statistics (through its control socket) and its
// output (the stand-in's record), and judges each rule's destination.
class DestinationWatch {
public:
    DestinationWatch(std::string ctlPath, std::string controlSocket, std::string daemonLog);

    struct Rule {
        int instance;
        std::string destination;  // the Destination keyword
        std::string fileName;     // Name, for a file rule
    };
    // Per rule; every rule gets a state ("unknown" with the reason when the
    // daemon's counters cannot be read).
    std::map<int, DestinationState> states(const std::vector<Rule> &rules) const;

private:
    std::string ctl_;
    std::string control_;
    std::string log_;
};

}  // namespace slhost
