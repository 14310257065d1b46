// The daemon's verdict on the latest start or reload, as the stock-daemon
// stand-in hands it to whoever drives the module (slhost, the tests): a small
// text file in the stand-in's run directory, written whole (a new file renamed
// over the old one), numbered so that a reader can tell a new verdict from
// the one it saw before a request. The number goes on across restarts of the
// stand-in: a new stand-in continues from the verdict it finds.
#pragma once

#include <string>

namespace stockdaemon {

// What the daemon did. The stand-in writes the first four; a reader adds its
// own for what it saw itself (no daemon, no verdict in time).
inline constexpr char kStarted[] = "started";  // the daemon runs the file
inline constexpr char kApplied[] = "applied";  // a reload took the new file
inline constexpr char kRefused[] = "refused";  // a reload kept the old configuration
inline constexpr char kExited[] = "exited";    // the daemon ended (at its start or later)

struct Verdict {
    long seq = 0;  // 0: none yet
    std::string state;
    std::string reason;  // the daemon's own words, one line; empty when it said nothing
    std::string file;    // where the daemon pointed, in the module's file; empty for none
    long line = 0;
    long column = 0;
    int exitStatus = -1;  // an exited daemon's status (128 + signal), else -1
    std::string time;     // ISO-8601, UTC
};

// "key=value" lines; newlines and backslashes in values escaped.
std::string encodeVerdict(const Verdict &v);
// False when the text holds no numbered verdict.
bool decodeVerdict(const std::string &text, Verdict *v);

// Writes path + ".part" and renames it over path; false with *error set.
bool writeVerdict(const std::string &path, const Verdict &v, std::string *error);
// False when there is no verdict file (or it holds none).
bool readVerdict(const std::string &path, Verdict *v);

// The current time as a verdict stamps it.
std::string nowIso8601();

// Where a daemon's output pointed: its first error message and location.
struct DaemonError {
    std::string message;
    std::string file;
    long line = 0;
    long column = 0;
};
// The first error in the daemon's output: "Error parsing WHAT, MESSAGE in
// FILE:L:C-L:C:", or a message carrying location='FILE:L:C', or else the
// first line that says Error or ERROR (timestamps dropped).
DaemonError firstDaemonError(const std::string &output);

}  // namespace stockdaemon
