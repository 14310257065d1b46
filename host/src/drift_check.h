// Whether the daemon runs the module's file, as the daemon itself judges it
// (`syslog-ng-ctl config --verify`, against the file it was started on), and
// where the stand-in runs a copy, whether that copy is what the file makes
// now. A hand edit without a reload, a reload the daemon refused, or a daemon
// started on another file all leave a file that says one thing and a daemon
// that does another.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemon_watch.h"
#include "json.h"

namespace slhost {

// The check's answers; reply_words.cpp words each of them.
inline constexpr char kRunsFile[] = "runs-file";
inline constexpr char kDrifted[] = "drift";            // the daemon runs another configuration than the file
inline constexpr char kOtherFile[] = "other-file";     // started on another file than the module's
// kNotRunning and kNoAnswer (daemon_watch.h): no daemon runs; syslog-ng-ctl
// did not answer within its limit.
inline constexpr char kSettling[] = "settling";        // a change's verdict came a moment ago
inline constexpr char kCannotTell[] = "unknown";       // the processes cannot be listed

// What the daemon's own check says when its file is not what it runs (and
// when it is): its words, read from its output (its exit status is 0 for both).
inline constexpr char kVerifyDiffers[] = "does not match";
inline constexpr char kVerifyMatches[] = "matches active configuration";

struct Drift {
    std::string state = kCannotTell;
    std::string why;        // which comparison said so, or what the tool said
    std::string startedOn;  // other-file: the file the daemon was started on
    long recheckMs = 0;     // settling: when to ask again
};

// The state's words, and the command that mends it ("" for none), from the
// table in reply_words.cpp.
struct DriftWording {
    const char *state;
    const char *words;
    const char *mend;
};
const std::vector<DriftWording> &driftWordings();
const DriftWording &driftWording(const std::string &state);
Json driftJson(const Drift &d);
// "running configuration: WORDS" and, on a line of its own, why.
std::string driftText(const Drift &d);

using CtlAsk = std::function<bool(const std::vector<std::string> &argv, std::string *out)>;

struct DriftCheckOptions {
    std::string ctlPath = "syslog-ng-ctl";
    std::string controlSocket;  // "": the tool's own default
    // The copy that the stand-in's daemon runs; "" where the daemon runs the
    // module's file itself.
    std::string standInCopy;
    std::string procDir = "/proc";
    // After a change's verdict, how long the file may still be on its way
    // into the daemon: a difference within it is no drift yet.
    std::chrono::milliseconds settle{1000};
    CtlAsk ask;  // ctlAnswer unless a test gives another
};

class DriftCheck {
public:
    explicit DriftCheck(DriftCheckOptions options);

    // confPath and confText: the module's file as it is now (found: whether
    // it exists); pids: the daemon's processes, none when none runs;
    // procFault: why they cannot be listed.
    Drift check(const std::string &confPath, const std::string &confText, bool found, const std::vector<long> &pids,
                const std::string &procFault) const;
    // A change's verdict came now.
    void changed();

private:
    Drift judged(const std::string &confPath, const std::string &confText, bool found,
                 const std::vector<long> &pids) const;
    // The file a process was started on (-f, --cfgfile), "" when it names none.
    std::string startedOn(long pid) const;
    bool sameFile(const std::string &given, long pid, const std::string &confPath) const;

    DriftCheckOptions options_;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point lastChange_{};
};

}  // namespace slhost
