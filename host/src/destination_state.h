// What the daemon does with each rule's destination: from its own log lines
// on opening files and connections (3.38's statistics carry no state) and
// its counters (`syslog-ng-ctl stats`), tied to a rule by the destination's
// name in the file ("d_2_app.log", "d_3"; console and telnet rules share the
// base section's "console" and "telnet").
#pragma once

#include "json.h"

#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace slhost {

// The destination name that a rule's block declares or names.
std::string destinationNameOf(int instance, const std::string &destination, const std::string &fileName);

// Where a rule's destination writes: "LOCATION/NAME" for a file, "HOST:PORT"
// for a remote (":PORT" where the rule leaves the host to its default),
// "" for the console and the terminal.
std::string destinationTargetOf(const std::string &destination, const std::string &location, const std::string &name,
                                const std::string &host, const std::string &port);

// One destination's counters, as `syslog-ng-ctl stats` gives them.
struct WriterCounters {
    long long written = 0;
    long long dropped = 0;
    long long queued = 0;
};

struct DestinationCounters {
    bool declared = false;  // the daemon has the destination ("destination;NAME;;a;processed")
    bool opened = false;    // its writer exists ("dst.file;NAME#0;PATH"): a file gets one with its first message
    std::string target;     // the writer's file path, or "HOST:PORT"
    long long matched = 0;  // handed to the destination by the log statements
    long long written = 0;
    long long dropped = 0;
    long long queued = 0;
    // Per file or address: a destination keeps the rows of the paths it had
    // before a reload, and they are not its present state.
    std::map<std::string, WriterCounters> writers;
    // This destination's counters for one writer alone ("" or ":PORT" for
    // a host the rule leaves to its default); not opened when it has none.
    DestinationCounters forTarget(const std::string &wanted) const;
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
inline constexpr char kDelivering[] = "delivering";  // the daemon confirms writes: files, console, terminal
inline constexpr char kSending[] = "sending";        // UDP: datagrams go out, nothing says they arrive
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
    // Where it writes, as a person names it: the file's path or HOST:PORT
    // ("console", "telnet" for the shared ones), never the file's own name.
    const std::string &place() const { return target.empty() ? destination : target; }
    // Failing, and the daemon waits until reopenAt before it tries again.
    bool suspendedAt(time_t now) const { return failing() && reopenAt > now; }
    // One line for a person: "failing since ...: cannot open the file ...".
    std::string words() const;
    Json json() const;
};

// What a destination's earlier looks saw, which one look cannot: a failure
// that a reload's fresh start hides, a queue that stopped moving.
struct DestinationMemory {
    time_t failingSince = 0;   // the first failure of the present run of them (0: none)
    std::string reason;
    time_t lastFailure = 0;    // the newest failure line's time
    time_t until = 0;          // UDP: the suspension's end
    long long baseline = -1;   // UDP: written when the failure was seen
    long long written = -1;    // written at the last look
    time_t queuedSince = 0;    // since when lines have waited with written at that count (0: none wait)
};

// Why a file's directory takes no writes, looked up on the file system
// (the daemon's words name a descriptor, or the wrong cause): "file system
// full", "read-only file system", "directory missing"; "" when none is seen.
std::string fileSystemReason(const std::string &path);

// Seconds a queue may stand without a write before the file is failing.
inline constexpr time_t kStalledAfter = 2;

enum class DestinationKind { kFile, kUdp, kShared };  // shared: console, terminal

// What the judgement needs of a rule's destination.
struct DestinationQuery {
    std::string name;    // in the file
    DestinationKind kind;
    std::string target;  // the file's path or "HOST:PORT" as the rule has it now ("" for shared)
    int rule = 0;        // its number, for the words a user reads
};

// The state of one destination from what the daemon said and counted, at
// now, with what earlier looks saw (updated). fsReason: fileSystemReason.
DestinationState judgeDestination(const DestinationQuery &q,
                                  const std::map<std::string, DestinationCounters> &stats,
                                  const std::vector<DestinationEvent> &events, time_t now,
                                  DestinationMemory &memory,
                                  const std::function<std::string(const std::string &)> &fsReason);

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
        std::string target;       // the file's path, or "HOST:PORT" (":PORT" with the default host)
    };
    // Per rule; every rule gets a state ("unknown" with the reason when the
    // daemon's counters cannot be read).
    std::map<int, DestinationState> states(const std::vector<Rule> &rules) const;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, DestinationMemory> memory_;  // by name and target
    std::string ctl_;
    std::string control_;
    std::string log_;
};

}  // namespace slhost
