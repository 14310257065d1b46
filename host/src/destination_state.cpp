/*
 * Turns the daemon's counter table and its log text into one state per rule.
 * DestinationWatch::states() fetches both once, has them parsed into per-destination counters and
 * time-ordered events, then passes each rule to judgeDestination(), which narrows the counters to
 * the rule's own writer and picks the newest failure line. Files, console and terminal are judged
 * by counted writes, UDP by suspension times. DestinationMemory carries what one look cannot show
 * into the next, so it has to be the same object for the same name and target, and a look updates
 * its queue clock before judging.
 */
#include "destination_state.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ctl_answer.h"
#include "json.h"

namespace slhost {

namespace {

// A string shorter than lead compares unequal, so no length check is needed.
bool startsWith(const std::string &s, const char *lead) { return s.compare(0, strlen(lead), lead) == 0; }

// The daemon's value of key in "...; key='value', ...", or nullopt.
std::optional<std::string> keyValue(const std::string &line, const std::string &key) {
    const std::string lead = key + "='";
    // The text before a match decides whether it is the key itself: looking for name in ";
    // filename='x'" hits inside filename, where the two characters before are "le", and the search
    // goes on. A match at the very start has no separator to check and is taken.
    size_t at = line.find(lead);
    // A key is whole: after "; " or ", ".
    while (at != std::string::npos && at >= 2 && line.compare(at - 2, 2, "; ") != 0 && line.compare(at - 2, 2, ", ") != 0) {
        at = line.find(lead, at + 1);
    }
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + lead.size();
    const size_t end = line.find('\'', from);
    if (end == std::string::npos) return std::nullopt;
    return line.substr(from, end - from);
}

// "AF_INET(127.0.0.1:514)" as "127.0.0.1:514"; other texts as they are.
std::string serverAddress(const std::string &text) {
    const size_t open = text.find('(');
    if (open != std::string::npos && text.back() == ')') return text.substr(open + 1, text.size() - open - 2);
    return text;
}

// "[2026-12-25T04:37:06.605648] " in local time; false for a line without one.
bool stampOf(const std::string &line, time_t *at, size_t *rest) {
    // 22 is the 20 characters of "[YYYY-MM-DDTHH:MM:SS" plus the closing "] ", so a stamp without
    // a fraction passes too.
    if (line.size() < 22 || line[0] != '[') return false;
    const size_t close = line.find("] ");
    if (close == std::string::npos) return false;
    struct tm tm {};
    // Parsing stops after the seconds; the fraction is left unread, so events within one second
    // carry equal times and only their order tells them apart.
    const char *end = strptime(line.c_str() + 1, "%Y-%m-%dT%H:%M:%S", &tm);
    if (end == nullptr) return false;
    // A negative value makes mktime work out itself whether summer time applied; the zero from the
    // initialisation would claim standard time and shift summer stamps.
    tm.tm_isdst = -1;
    *at = mktime(&tm);
    *rest = close + 2;
    return true;
}

// The end of a file: the daemon's latest start is near its end.
std::string tailOf(const std::string &path, size_t most) {
    // Opened at the end so that tellg() gives the size. A file that cannot be opened yields no
    // text and therefore no events, not an error.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "";
    const std::streamoff size = in.tellg();
    const std::streamoff from = size > static_cast<std::streamoff>(most) ? size - static_cast<std::streamoff>(most) : 0;
    in.seekg(from);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (from > 0) {
        const size_t nl = s.find('\n');
        s.erase(0, nl == std::string::npos ? s.size() : nl + 1);  // a cut first line is no line
    }
    return s;
}

std::string countersWords(const DestinationCounters &c) {
    return "written " + std::to_string(c.written) + ", dropped " + std::to_string(c.dropped) + ", queued " +
           std::to_string(c.queued);
}

}  // namespace

std::string destinationNameOf(int instance, const std::string &destination, const std::string &fileName) {
    if (destination == "file") return "d_" + std::to_string(instance) + "_" + fileName;
    if (destination == "remote") return "d_" + std::to_string(instance);
    if (destination == "console" || destination == "telnet") return destination;
    // An unknown keyword gives no name, which states() answers with an unknown state instead of
    // judging it.
    return "";
}

std::string destinationTargetOf(const std::string &destination, const std::string &location, const std::string &name,
                                const std::string &host, const std::string &port) {
    if (destination == "file") {
        // With an empty target, forTarget() keeps the sums over all writers of the destination.
        if (location.empty()) return "";  // not known: every writer of the name
        std::string dir = location;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir + "/" + name;
    }
    // An empty host gives ":514", the form that targetIs() matches by its ending.
    if (destination == "remote") return host + ":" + port;
    return "";
}

namespace {

bool targetIs(const std::string &writer, const std::string &wanted) {
    if (!wanted.empty() && wanted[0] == ':') {
        return writer.size() > wanted.size() && writer.compare(writer.size() - wanted.size(), wanted.size(), wanted) == 0;
    }
    return writer == wanted;
}

}  // namespace

DestinationCounters DestinationCounters::forTarget(const std::string &wanted) const {
    // The copy keeps declared and matched, which belong to the destination as a whole; everything
    // that belongs to a writer is cleared below and filled from the one that matches. Without a
    // match opened stays false, and judgeDestination() calls the destination unused.
    DestinationCounters one = *this;
    if (wanted.empty()) return one;  // console, terminal: the one writer
    one.opened = false;
    one.target.clear();
    one.written = one.dropped = one.queued = 0;
    one.writers.clear();
    for (const auto &[path, w] : writers) {
        if (!targetIs(path, wanted)) continue;
        one.opened = true;
        one.target = path;
        one.written = w.written;
        one.dropped = w.dropped;
        one.queued = w.queued;
        one.writers[path] = w;
        break;
    }
    return one;
}

std::map<std::string, DestinationCounters> parseDestinationStats(const std::string &csv) {
    std::map<std::string, DestinationCounters> out;
    std::istringstream lines(csv);
    for (std::string line; std::getline(lines, line);) {
        // The name and id hold no ';' (the file would not parse); the
        // instance, a path, may: the last three fields are counted from the end.
        const size_t s1 = line.find(';');
        const size_t s2 = s1 == std::string::npos ? s1 : line.find(';', s1 + 1);
        const size_t s5 = line.rfind(';');
        // The tests for 0 matter: searching back from position 0 - 1 would wrap around and search
        // the whole line again.
        const size_t s4 = s5 == std::string::npos || s5 == 0 ? std::string::npos : line.rfind(';', s5 - 1);
        const size_t s3 = s4 == std::string::npos || s4 == 0 ? std::string::npos : line.rfind(';', s4 - 1);
        // In "dst.file;d_2_app.log#0;/var/log/app.log;a;written;12" the first two separators bound
        // the id and the last three bound state, type and number, so whatever lies between s2 and
        // s3 is the path, semicolons included.
        if (s2 == std::string::npos || s3 == std::string::npos || s3 < s2) continue;
        const std::string source = line.substr(0, s1);
        std::string id = line.substr(s1 + 1, s2 - s1 - 1);
        const std::string instance = line.substr(s2 + 1, s3 - s2 - 1);
        const std::string type = line.substr(s4 + 1, s5 - s4 - 1);
        const long long value = std::strtoll(line.c_str() + s5 + 1, nullptr, 10);
        if (source == "destination") {
            DestinationCounters &c = out[id];
            c.declared = true;
            if (type == "processed") c.matched = value;
            continue;
        }
        // The heading line ends here as well: its number field reads as 0 and its source matches
        // neither form.
        if (!startsWith(source, "dst.")) continue;
        // The row of the writer numbers the id ("d_2_app.log#0"); without the suffix it lands in
        // the same entry as the destination's own row. Searching from the end keeps a '#' within
        // the name.
        const size_t hash = id.rfind('#');
        if (hash != std::string::npos) id.erase(hash);
        DestinationCounters &c = out[id];
        c.opened = true;
        // "udp,127.0.0.1:514": the driver, then the address.
        const size_t comma = instance.find(',');
        // A file's path is taken whole because it may contain a comma itself.
        const std::string target = source == "dst.file" || comma == std::string::npos ? instance : instance.substr(comma + 1);
        if (c.target.empty()) c.target = target;
        WriterCounters &w = c.writers[target];
        // A templated file has a writer per path: the destination is their sum.
        if (type == "written") c.written += value, w.written = value;
        if (type == "dropped") c.dropped += value, w.dropped = value;
        if (type == "queued") c.queued += value, w.queued = value;
    }
    return out;
}

std::vector<DestinationEvent> destinationEvents(const std::string &daemonOutput) {
    std::vector<DestinationEvent> events;
    std::istringstream lines(daemonOutput);
    for (std::string line; std::getline(lines, line);) {
        time_t at = 0;
        size_t rest = 0;
        // Lines without a stamp are passed over, even a start-up line, so they neither add nor
        // clear events.
        if (!stampOf(line, &at, &rest)) continue;
        const std::string text = line.substr(rest);
        if (startsWith(text, "syslog-ng starting up")) {
            events.clear();  // a new daemon: what the one before said is over
            continue;
        }
        DestinationEvent e{DestinationEvent::kEstablished, "", at, "", 0};
        if (const auto file = keyValue(text, "filename")) {
            e.target = *file;
        } else if (const auto server = keyValue(text, "server")) {
            e.target = serverAddress(*server);
        } else {
            continue;
        }
        const std::string message = text.substr(0, text.find(';'));
        if (message == "Syslog connection established") {
            e.kind = DestinationEvent::kEstablished;
        } else if (message == "Syslog connection broken") {
            e.kind = DestinationEvent::kBroken;
            e.reason = "connection broken";
            // Without time_reopen the wait stays 0, and the suspension ends at the moment of the
            // break.
            if (const auto reopen = keyValue(text, "time_reopen")) e.reopen = std::strtol(reopen->c_str(), nullptr, 10);
        } else if (startsWith(message, "Error")) {
            e.kind = DestinationEvent::kOpenFailed;
            const auto error = keyValue(text, "error");
            e.reason = error ? *error : message;
        } else {
            continue;  // the writer's other words (verbose lines) tell no state
        }
        events.push_back(e);
    }
    return events;
}

std::string isoUtc(time_t t) {
    struct tm utc {};
    gmtime_r(&t, &utc);
    char buf[32];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

std::string fileSystemReason(const std::string &path) {
    const size_t slash = path.rfind('/');
    // "app.log" is looked up in ".", "/app.log" in "/", and "/var/log/app.log" in "/var/log".
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    // Other errors, such as a denied search, say nothing certain about the directory, so no reason
    // is given and the caller falls back on the daemon's words.
    if (stat(dir.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? "directory missing: " + dir : "";
    if (!S_ISDIR(st.st_mode)) return "not a directory: " + dir;
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) != 0) return "";
    if ((fs.f_flag & ST_RDONLY) != 0) return "read-only file system at " + dir;
    if (access(dir.c_str(), W_OK) != 0 && errno == EROFS) return "read-only file system at " + dir;
    // Some file systems report no inode totals at all; zero free inodes counts as full only where
    // a total exists.
    if (fs.f_bavail == 0 || (fs.f_favail == 0 && fs.f_files != 0)) return "file system full at " + dir;
    return "";
}

namespace {

void failAt(DestinationState &s, DestinationMemory &m, time_t at, const std::string &reason) {
    if (m.failingSince == 0) m.failingSince = at;  // the first failure stands until the destination works again
    m.reason = reason;
    s.state = kFailing;
    s.since = isoUtc(m.failingSince);
    s.reason = reason;
}

// Ends a failure by forgetting its start, reason and baseline. The written count and queue clock
// survive because they describe the queue, not the failure, and the next look compares against
// them.
void works(DestinationMemory &m) {
    const long long written = m.written;
    const time_t queued = m.queuedSince;
    m = DestinationMemory{};
    m.written = written;
    m.queuedSince = queued;
}

// A file, the console or the terminal: the daemon's written count confirms.
void judgeConfirmed(DestinationState &s, const DestinationQuery &q, const DestinationCounters &c,
                    const DestinationEvent *failed, time_t now, DestinationMemory &m,
                    const std::function<std::string(const std::string &)> &fsReason) {
    const bool isFile = q.kind == DestinationKind::kFile;
    // The file system is asked only when something points to trouble, a failure line or a waiting
    // queue; an idle or flowing file costs no lookup.
    const std::string seen = isFile && (failed != nullptr || c.queued > 0) ? fsReason(c.target) : "";
    // A failure line stays in the log after recovery, so the counters decide whether it still
    // holds. If 5 were written and 1 waits, the baseline becomes 5: an empty queue at 5 is still
    // failing, at 6 it has recovered. Before a baseline is set it is -1, so a first look at 5
    // written and none queued passes as recovered.
    if (failed != nullptr && !(c.queued == 0 && c.written > m.baseline && c.written > 0)) {
        // Messages wait in the queue while the file cannot be opened; an
        // empty queue after writes is a destination that recovered.
        if (m.baseline < 0) m.baseline = c.written;
        failAt(s, m, failed->at, seen.empty() ? std::string(isFile ? "cannot open the file: " : "cannot open: ") + failed->reason : seen);
        return;
    }
    // No failure line exists here, so the failure dates from this look.
    if (c.queued > 0 && !seen.empty()) {
        failAt(s, m, now, seen);
        return;
    }
    // Catches a writer that stalls without a word: lines waiting since second 100 with an
    // unchanged written count are failing from second 102 on, dated back to 100.
    if (m.queuedSince != 0 && now - m.queuedSince >= kStalledAfter) {
        failAt(s, m, m.queuedSince, std::to_string(c.queued) + " queued, none written for " +
                                        std::to_string(now - m.queuedSince) + " s");
        return;
    }
    if (c.written > 0) {
        works(m);
        s.state = kDelivering;
        return;
    }
    s.state = kUnused;
    if (c.queued > 0) s.reason = std::to_string(c.queued) + " queued, none written yet";
}

// UDP: a failure line suspends the destination; a reload's new connection
// says nothing of arrival, so only a write after the suspension's end, with
// no failure line since, ends the failure.
void judgeUdp(DestinationState &s, const DestinationCounters &c, const DestinationEvent *broken, time_t now,
              DestinationMemory &m) {
    // The same log line returns at each look; comparing times keeps it from setting the baseline
    // again during one failure. A break at second 1000 with time_reopen 60 and 7 written, seen at
    // 1010, sets until to 1060 and the baseline to 7, so 8 written at 1065 ends it. First seen at
    // 1070 with an empty queue, the baseline is 6 and the 7 already suffice.
    if (broken != nullptr && broken->at > m.lastFailure) {
        m.lastFailure = broken->at;
        m.until = broken->at + broken->reopen;
        // The failed message waits in the queue; seen gone only after the
        // suspension's end, it went out then, with no failure line since.
        m.baseline = now >= m.until && c.queued == 0 ? c.written - 1 : c.written;
        m.reason = broken->reason + " (time_reopen " + std::to_string(broken->reopen) + " s)";
        if (m.failingSince == 0) m.failingSince = broken->at;
    }
    // This rests on memory, not on the log line, so a failure outlives a daemon restart that
    // cleared the events.
    if (m.failingSince != 0) {
        if (c.written < m.baseline) m.baseline = c.written;  // a restart counts from 0
        if (!(now >= m.until && c.written > m.baseline)) {
            s.state = kFailing;
            s.since = isoUtc(m.failingSince);
            s.reason = m.reason;
            s.until = isoUtc(m.until);
            s.reopenAt = m.until;
            // words() looks for "reconnects" in this text to leave out the suspension's end, which
            // has passed; change both together.
            if (m.until <= now) s.reason += "; the daemon reconnects at the next message";
            return;
        }
        works(m);
    }
    if (c.written > 0) {
        s.state = kSending;
        return;
    }
    s.state = kUnused;
    s.reason = c.queued > 0 ? std::to_string(c.queued) + " queued, none sent yet"
                            : "a UDP destination shows a failure only once a message was sent";
}

}  // namespace

DestinationState judgeDestination(const DestinationQuery &q,
                                  const std::map<std::string, DestinationCounters> &stats,
                                  const std::vector<DestinationEvent> &events, time_t now,
                                  DestinationMemory &memory,
                                  const std::function<std::string(const std::string &)> &fsReason) {
    DestinationState s;
    s.destination = q.name;
    s.target = q.target;
    const auto it = stats.find(q.name);
    // Returns before memory is touched, so a destination missing for one look keeps its failure
    // history.
    if (it == stats.end() || !it->second.declared) {
        s.reason = "the running configuration has no destination for rule " + std::to_string(q.rule) +
                   (q.target.empty() ? "" : " (" + q.target + ")");
        return s;
    }
    const DestinationCounters c = it->second.forTarget(q.target);
    s.counters = c;
    s.target = c.opened ? c.target : q.target;
    if (!c.opened) {
        s.state = kUnused;
        s.reason = q.kind == DestinationKind::kFile ? "the daemon opens the file with its first message" : "no message yet";
        return s;
    }
    // The clock is cleared before it may be set: a queue that moved but still holds lines starts
    // again at now. The remembered count begins at -1, so a first look always starts the clock
    // afresh and cannot report a stall.
    if (c.written != memory.written || c.queued == 0) memory.queuedSince = 0;
    if (c.queued > 0 && memory.queuedSince == 0) memory.queuedSince = now;
    memory.written = c.written;
    // The newest failure line for this writer, unless a line since says it works.
    const DestinationEvent *failed = nullptr;
    // Events come oldest first, so the last assignment is the newest. The pointer refers into
    // events and is used only during this call.
    for (const DestinationEvent &e : events) {
        if (e.target != c.target) continue;
        if (e.kind == DestinationEvent::kOpenFailed && q.kind != DestinationKind::kUdp) failed = &e;
        if (e.kind == DestinationEvent::kBroken) failed = &e;
    }
    if (q.kind == DestinationKind::kUdp) {
        judgeUdp(s, c, failed, now, memory);
    } else {
        judgeConfirmed(s, q, c, failed, now, memory, fsReason);
    }
    return s;
}

std::string DestinationState::words() const {
    std::string out;
    if (state == kDelivering) {
        out = "delivering to " + target;
    } else if (state == kSending) {
        out = "sending (UDP gives no receipt) to " + target;
    } else if (state == kFailing) {
        out = "failing since " + since + ": " + reason;
        if (!until.empty() && reason.find("reconnects") == std::string::npos) out += "; suspended until " + until;
    } else if (state == kUnused) {
        // Unused and unknown return early, without counters.
        out = "not yet used" + (reason.empty() ? "" : " (" + reason + ")");
        return out;
    } else {
        return "unknown: " + reason;
    }
    if (counters) out += " (" + countersWords(*counters) + ")";
    return out;
}

// Empty fields are left out rather than sent as empty strings, and counters are missing when the
// destination was not found or the daemon could not be read.
Json DestinationState::json() const {
    Json o{{"state", state}, {"destination", destination}};
    if (!target.empty()) o["target"] = target;
    if (!reason.empty()) o["reason"] = reason;
    if (!since.empty()) o["since"] = since;
    if (!until.empty()) o["until"] = until;
    if (counters) {
        o["counters"] = {{"matched", counters->matched},
                         {"written", counters->written},
                         {"dropped", counters->dropped},
                         {"queued", counters->queued}};
    }
    o["words"] = words();
    return o;
}

DestinationWatch::DestinationWatch(std::string ctlPath, std::string controlSocket, std::string daemonLog)
    : ctl_(std::move(ctlPath)), control_(std::move(controlSocket)), log_(std::move(daemonLog)) {}

std::map<int, DestinationState> DestinationWatch::states(const std::vector<Rule> &rules) const {
    std::map<int, DestinationState> out;
    std::string said;
    const bool read = ctlAnswer({ctl_, "stats", "-c", control_}, &said);
    const std::map<std::string, DestinationCounters> stats = parseDestinationStats(said);
    // Reads at most the last 4 MiB (4 << 20 bytes), which bounds the work on a long log.
    const std::vector<DestinationEvent> events = destinationEvents(tailOf(log_, 4u << 20));
    const time_t now = time(nullptr);
    for (const Rule &r : rules) {
        const std::string name = destinationNameOf(r.instance, r.destination, r.fileName);
        // Any other keyword counts as shared, but one that destinationNameOf() does not know has
        // an empty name and is never judged.
        const DestinationKind kind = r.destination == "file"     ? DestinationKind::kFile
                                     : r.destination == "remote" ? DestinationKind::kUdp
                                                                 : DestinationKind::kShared;
        DestinationState s;
        s.destination = name;
        s.target = r.target;
        if (name.empty()) {
            s.reason = "no destination the daemon reports on";
        } else if (!read) {
            while (!said.empty() && said.back() == '\n') said.pop_back();
            s.reason = "the daemon's counters cannot be read" + (said.empty() ? std::string() : ": " + said);
        } else {
            // Guards memory_, which this const method changes. The lock is held through the
            // judgement because m refers into the map; the slower fetching of counters and log
            // happens before it.
            const std::lock_guard<std::mutex> hold(mutex_);
            // The target is part of the key, so a rule pointed at another file or host starts
            // without the old one's failure. Rules sharing the console share one entry.
            DestinationMemory &m = memory_[name + "\n" + r.target];
            s = judgeDestination({name, kind, r.target, r.instance}, stats, events, now, m, fileSystemReason);
        }
        out[r.instance] = s;
    }
    return out;
}

}  // namespace slhost
