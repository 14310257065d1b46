/*
 * Learns what became of a daemon's start or reload by polling a verdict file, and puts the outcome
 * into words and JSON. mark() must come before the request: it notes the sequence number on file,
 * and await() accepts only a higher one, so an old verdict is not taken for the answer. await()
 * also looks whether a daemon runs, to stop early when none does. Its result stays in last_, which
 * last() replaces if a verdict comes in late. NoVerdictChannel answers from the process list
 * alone.
 */
#include "daemon_watch.h"

#include <thread>
#include <utility>

#include "json.h"
#include "proc_scan.h"
#include "rule_params.h"

namespace slhost {

bool DaemonVerdict::taken() const { return state == stockdaemon::kStarted || state == stockdaemon::kApplied; }

std::string DaemonVerdict::words() const {
    std::string text;
    if (state == stockdaemon::kStarted) {
        text = "daemon started";
    } else if (state == stockdaemon::kApplied) {
        text = "reload applied";
    } else if (state == stockdaemon::kRefused) {
        text = "reload refused; the daemon keeps its previous configuration";
    } else if (state == stockdaemon::kExited) {
        text = "daemon exited";
        // 0 is a status worth telling; a negative one means that none is known.
        if (exitStatus >= 0) text += " with status " + std::to_string(exitStatus);
    } else if (state == kNotRunning) {
        if (!reason.empty()) return "no daemon runs: " + reason + " (init starts one)";
        text = "no daemon runs; nothing took the new file (init starts one)";
    } else if (state == kNoAnswer) {
        text = "the daemon gave no verdict within " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kVerdictLimit).count()) + " s";
    } else {
        // With a state not named above, the reason is the whole text.
        return reason.empty() ? "no verdict" : reason;
    }
    if (!reason.empty()) text += ": " + reason;
    if (!file.empty()) {
        text += " (" + file;
        if (line > 0) text += ":" + std::to_string(line);
        if (column > 0) text += ":" + std::to_string(column);
        text += ")";
    }
    return text;
}

Json DaemonVerdict::json() const {
    Json o{{"state", state}};
    if (!reason.empty()) o["reason"] = reason;
    if (!file.empty()) o["file"] = file;
    if (line > 0) o["line"] = line;
    if (column > 0) o["column"] = column;
    if (exitStatus >= 0) o["exit_status"] = exitStatus;
    if (!time.empty()) o["time"] = time;
    // Worded here once: the page takes these words and picks only its tone.
    o["words"] = words();
    return o;
}

DaemonVerdict fromStandIn(const stockdaemon::Verdict &v) {
    DaemonVerdict d;
    d.state = v.state;
    d.reason = v.reason;
    d.file = v.file;
    d.line = v.line;
    d.column = v.column;
    d.exitStatus = v.exitStatus;
    d.time = v.time;
    return d;
}

DaemonWatch::DaemonWatch(std::string verdictPath, std::function<std::optional<bool>()> daemonRuns,
                         std::chrono::milliseconds grace)
    : path_(std::move(verdictPath)), daemonRuns_(std::move(daemonRuns)), grace_(grace) {
    // The default check has three answers. An empty scan with a fault proves nothing, so it gives
    // no value instead of false, and await() does not report the daemon as gone. The function
    // holds this object's address and must not outlive it.
    if (!daemonRuns_) {
        daemonRuns_ = [this]() -> std::optional<bool> {
            const bool found = !processesNamed(slhost::kDaemonName, "/proc", &scanFault_).empty();
            if (!found && !scanFault_.empty()) return std::nullopt;  // at the descriptor limit, say
            return found;
        };
    }
}

void DaemonWatch::mark() {
    stockdaemon::Verdict v;
    // With no readable verdict the mark is 0, so any verdict numbered from 1 up counts as new.
    mark_ = stockdaemon::readVerdict(path_, &v) ? v.seq : 0;
}

const DaemonVerdict &DaemonWatch::last() {
    stockdaemon::Verdict v;
    // Only a wait that ran out is looked at again: its verdict may have been written after the
    // limit.
    if (last_.state == kNoAnswer && stockdaemon::readVerdict(path_, &v) && v.seq > mark_) last_ = fromStandIn(v);
    return last_;
}

// Each round reads the verdict first, so one that is already there wins over the limit and over a
// daemon that has since gone.
DaemonVerdict DaemonWatch::await(std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        stockdaemon::Verdict v;
        if (stockdaemon::readVerdict(path_, &v) && v.seq > mark_) {
            last_ = fromStandIn(v);
            return last_;
        }
        const auto now = Clock::now();
        DaemonVerdict none;
        none.time = stockdaemon::nowIso8601();
        if (now - start >= limit) {
            none.state = kNoAnswer;
            // A daemon that may run was not blamed meanwhile: say why not.
            if (!daemonRuns_()) {
                // Reached when the check has no value; a plain false is a value and adds no reason
                // here.
                none.reason = "cannot tell whether a daemon runs" + (scanFault_.empty() ? "" : " (" + scanFault_ + ")");
            }
            return last_ = none;
        }
        // During the grace time a missing daemon is not held against it. Comparing with an
        // optional false keeps "cannot tell" waiting until the limit.
        if (now - start >= grace_ && daemonRuns_() == std::optional<bool>(false)) {
            // A verdict written just before the daemon went still counts.
            if (stockdaemon::readVerdict(path_, &v) && v.seq > mark_) return last_ = fromStandIn(v);
            none.state = kNotRunning;
            return last_ = none;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The check given here is not empty, so the base class does not install its own scan of /proc.
NoVerdictChannel::NoVerdictChannel() : DaemonWatch("", [] { return std::optional<bool>(); }) {}

// Looks once and returns, whatever limit is passed.
DaemonVerdict NoVerdictChannel::await(std::chrono::milliseconds) {
    // Only whether a daemon is there.
    DaemonVerdict v;
    v.time = stockdaemon::nowIso8601();
    std::string fault;
    if (processesNamed(slhost::kDaemonName, "/proc", &fault).empty()) {
        // Only a scan without a fault may say that no daemon runs; otherwise the reason alone
        // carries the answer.
        if (fault.empty()) v.state = kNotRunning;
        v.reason = fault.empty() ? "" : "cannot tell whether a daemon runs (" + fault + ")";
    } else {
        v.reason = "a daemon runs; --system has no verdict channel";
    }
    return last_ = v;
}

}  // namespace slhost
