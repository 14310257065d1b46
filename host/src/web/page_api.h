// The page's answers: each asks the service through its gate (or reads a
// live view) and says what came back as JSON. Nothing here knows HTTP's
// library, so a scripted gate tests every answer.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "change_feed.h"
#include "destination_state.h"
#include "protocol.h"
#include "web/answer.h"
#include "web/shared_read.h"
#include "web/live_hub.h"

namespace slhost::web {

struct PageApiOptions {
    // The service's one-at-a-time gate, for one request or for several in
    // one hold (a change and the file before and after it).
    std::function<Reply(const Message &)> ask;
    std::function<std::vector<Reply>(const std::vector<Message> &)> askTogether;
    ChangeFeed *changes = nullptr;  // for the generation the rules were read at; null: none
    std::vector<std::string> levels;  // the module's level keywords, least severe first
    std::string controlSocket;        // the daemon's control socket, for the counters
    std::string ctlPath = "syslog-ng-ctl";
    std::string daemonLog;  // the daemon's own messages; empty: no destination states
    std::string token;      // the page's, handed to it with the session
    // A shared read's answer (of the counters and the rules) serves the
    // requests that come this long after its run began, at the same count
    // of changes.
    std::chrono::milliseconds sharedReadFor{1000};
};

class PageApi {
public:
    PageApi(PageApiOptions options, LiveHub &hub);

    // What the page builds itself from, with the token for its changes.
    Answer session() const;
    Answer rules() const;
    // A change in one hold of the gate: {reply, before, after, rule, rules,
    // generation, status}: the service's reply with its message, the file
    // before and after, the changed rule, the rules and the count they are
    // at least as new as, and the status after it.
    Answer change(const Message &request) const;
    Answer counters() const;
    Answer probe(int rule) const;
    Answer status() const;
    // Only whether the daemon runs the file.
    Answer drift() const;
    Answer config() const;
    // A file rule's last lines, read as the live view's are: {rule, file,
    // earlier, read, floor, lines: [{text, sev, msg, t, inferred}]}, t the
    // line's own date, only those at the floor (a level word) and above, of
    // the lines read; for a rule whose lines are not kept here, {kept:
    // false, message}.
    Answer history(int rule, const std::string &floor = "") const;

    Answer openView(const Fields &fields) const;
    Answer viewState(const std::string &id) const;
    Answer steerView(const std::string &id, const Fields &fields) const;
    Answer closeView(const std::string &id) const;

    // How many runs the shared reads have made (for their tests).
    uint64_t readRuns() const;

private:
    uint64_t generation() const;
    Answer readRules(uint64_t at) const;
    Answer readCounters() const;
    Answer readStatus() const;
    Answer readDrift() const;

    PageApiOptions options_;
    LiveHub &hub_;
    DestinationWatch destinationWatch_;
    mutable SharedRead rulesRead_;
    mutable SharedRead countersRead_;
    mutable SharedRead statusRead_;
    mutable SharedRead driftRead_;
};

}  // namespace slhost::web
