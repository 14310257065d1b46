// The words and JSON of the replies: refusals, a rejected change, the list
// and the status.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "request_parts.h"
#include "rule_params.h"
#include "terminal_text.h"
#include "unique_fd.h"

namespace slhost {

Reply ok(std::string out, Json json) { return {kExitApplied, std::move(out), "", std::move(json)}; }

// Exit 1 with the reason on standard error. A null command leaves the JSON null, for refusals that
// belong to no known command. With a command, the JSON carries the same words without the trailing
// newline, and "param" appears only when one parameter is at fault.
Reply fail(const std::string &err, const char *command, const std::string &param) {
    Reply r{kExitRefused, "", err + "\n", nullptr};
    if (command != nullptr) {
        Json entry = Json::object();
        if (!param.empty()) entry["param"] = param;
        entry["message"] = err;
        r.json = {{"command", command}, {"exit", r.exitCode}, {"errors", Json::array({entry})}};
    }
    return r;
}

// Finds out why a file at path could not be written by testing its directory, from the cheapest
// check to a real write. Empty means no cause was found, not that writing works. The path needs a
// directory part: for a bare file name dir is empty and stat fails.
std::string writeFault(const std::string &path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + strerror(errno);
    struct statvfs fs{};
    if (statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0) return dir + ": " + strerror(ENOSPC);
    // O_TMPFILE makes a file with no name in the directory, so the probe tests permission and a
    // read-only mount without touching the configuration file or leaving anything behind.
    const Fd probe(open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    // These two codes mean that the filesystem or the kernel has no O_TMPFILE, which says nothing
    // about the failure being explained, so no cause is given.
    if (!probe) return errno == EOPNOTSUPP || errno == EISDIR ? "" : dir + ": " + strerror(errno);
    const char block[4096] = {};
    // The open needs no data block, so a limit such as a disk quota shows only when data is
    // written. A whole block is tried, and a short write counts as a fault too.
    if (write(probe.get(), block, sizeof block) != static_cast<ssize_t>(sizeof block)) {
        return dir + ": " + strerror(errno);
    }
    return "";
}

// The words for a failure code that carries no message of its own.
static std::string codeWords(int code, int instance, const std::string &confPath) {
    switch (code) {
        case SL_ERR_PROTECTED_INSTANCE:
            // An instance of 0 or less means the caller has no rule number at hand; the protected
            // rule is named then, as the only one this code can be about.
            return "rule " + std::to_string(instance > 0 ? instance : kProtectedRule) +
                   " is protected: it cannot be deleted (only " + protectedChangeableNames() + " can be changed)";
        case SL_ERR_DB_READ:
            return "the module could not read the stored rule from the database";
        case SL_ERR_FILE_OPEN: {
            if (confPath.empty()) return "the module could not write its configuration file";
            // The cause is looked up now, after the failure, so it describes the directory at this
            // moment. If the condition has passed, why is empty and the brackets are left out.
            const std::string why = writeFault(confPath);
            return "the module could not write " + confPath + (why.empty() ? "" : " (" + why + ")") +
                   "; the daemon keeps the previous rules";
        }
        default:
            return "error code " + std::to_string(code);
    }
}

// Turns the module's error list into the "errors" array. An entry with a parameter keeps its own
// code; one without takes the status of the whole outcome. An entry with no message gets words
// made from that status, so "message" is present in each item.
Json errorsJson(const Outcome &o, int instance, const std::string &confPath) {
    Json items = Json::array();
    for (const ErrorEntry &e : o.errors) {
        Json item = Json::object();
        if (!e.param.empty()) item["param"] = e.param;
        item["message"] = e.message.empty() ? codeWords(o.status, instance, confPath) : e.message;
        item["code"] = e.param.empty() ? o.status : e.code;
        items.push_back(item);
    }
    // A failure with an empty list still has to tell the caller something, so the status becomes
    // the single item. Status 0 with no entries gives an empty array, not null.
    if (items.empty() && o.status != 0) {
        items.push_back({{"message", codeWords(o.status, instance, confPath)}, {"code", o.status}});
    }
    return items;
}


namespace {

// A value cut to width with an ellipsis, for a table.
std::string cut(const std::string &v, size_t width = 24) {
    if (v.size() <= width) return v;
    // The dots count towards the width: with 24, a value of 25 bytes becomes its first 21 bytes
    // and "...". The width must be at least 3, or the unsigned subtraction wraps round. Lengths
    // are bytes, not characters.
    return v.substr(0, width - 3) + "...";
}

// Two passes: the first finds the widest cell of each column, the second pads to it. Rows may
// differ in length; listReply relies on that for rules with no daemon state.
std::string table(const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> width;
    for (const auto &row : rows) {
        if (width.size() < row.size()) width.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Two spaces part the columns: in a column 11 wide, a cell of 6 bytes is followed by
            // 11 - 6 + 2 = 7 spaces. The last cell of a row gets none, so lines have no trailing
            // blanks.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}


}  // namespace

// Builds one line: the status, then a part for each faulty parameter. Entries without a parameter
// add nothing here; if no entry names one, the words for a code stand in, so the line does not end
// without a reason.
std::string describeRejection(const Outcome &outcome, int instance, const std::string &confPath) {
    std::string line = "rule change rejected (status " + std::to_string(outcome.status) + ")";
    std::set<std::string> seen;
    for (const ErrorEntry &e : outcome.errors) {
        if (e.param.empty()) continue;
        const auto id = paramIdOf(e.param);
        std::string text;
        // An unknown name has no id and falls through to the plain wording, as does a parameter
        // that the protected rule does let change.
        if (instance == kProtectedRule && id && !protectedRuleChanges(*id)) {
            // Its value is not what is wrong: no words are accepted for it.
            text = e.param + ": rule " + std::to_string(kProtectedRule) + " is protected; only " +
                   protectedChangeableNames() + " may change (module: " + e.message + ", code " +
                   std::to_string(e.code) + ")";
        } else {
            text = e.param + ": " + e.message + " (code " + std::to_string(e.code) + ")";
            // A refused word: the words that are accepted.
            if (id && !acceptedWordsOf(*id).empty()) text += "; accepted: " + acceptedWordsOf(*id);
        }
        // The list may hold the same complaint more than once; the finished text is compared, so
        // two different messages about one parameter both stay.
        if (seen.insert(text).second) line += ": " + text;
    }
    // The code at the head of the error list is more exact than the overall status, so it is used
    // when it is set; a 0 there means there is none.
    if (seen.empty()) line += ": " + codeWords(outcome.headErrorCode != 0 ? outcome.headErrorCode : outcome.status, instance,
                                           confPath);
    return line;
}


// The JSON form gives each known parameter of a rule, with "" for one it does not hold. The text
// form is a table meant for reading and shows only what the rule's destination uses. An empty
// states map means that nothing is known of the destinations.
Reply listReply(const std::vector<StoredRule> &rules, bool json, const std::map<int, DestinationState> &states) {
    if (json) {
        Json items = Json::array();
        for (const StoredRule &r : rules) {
            Json o{{"instance", r.instance}};
            for (const RuleParam &p : ruleParams()) o[p.name] = valueIn(r, p.id);
            Json readAs = Json::object();
            for (const RuleParam &p : ruleParams()) {
                // Only values for which moduleReadsAs gives a reading get an entry, and "read_as"
                // is left out when there are none. The stored text above stays as it is, so a
                // caller can see both.
                if (const auto n = moduleReadsAs(p.id, valueIn(r, p.id))) readAs[p.name] = *n;
            }
            if (!readAs.empty()) o["read_as"] = std::move(readAs);
            const auto state = states.find(r.instance);
            if (state != states.end()) o["destination_state"] = state->second.json();
            items.push_back(std::move(o));
        }
        return ok("", std::move(items));
    }
    // Per rule only what its destination uses: "N Destination Source Level
    // FilterText" and then the destination's own parameters.
    std::vector<std::vector<std::string>> rows{{"N", "Destination", "Source", "Level", "Details"}};
    // The heading must go with the cells pushed below: with no states at all, neither the heading
    // nor a cell is added and the table keeps its five columns.
    if (!states.empty()) rows[0].push_back("Daemon");
    std::string notes;
    for (const StoredRule &r : rules) {
        const std::string dest = valueIn(r, kDestinationId);
        std::string details;
        for (const RuleParam &p : ruleParams()) {
            // These three have columns of their own and would otherwise appear twice.
            if (p.id == kDestinationId || p.id == kSourceId || p.id == kLevelId) continue;
            if (!usedByDestination(p.id, dest)) continue;
            const std::string v = valueIn(r, p.id);
            if (v.empty()) continue;  // no filter, or a value the rule does not hold
            // One rule, one line, whatever the value holds.
            details += (details.empty() ? "" : " ") + std::string(p.name) + "=" + cut(terminalSafe(v, Newlines::kEscape));
            // The reading is found from the full value v, not from the shortened and escaped text
            // shown in the table.
            if (const auto n = moduleReadsAs(p.id, v)) details += " (" + readingWords(p.id, *n) + ")";
        }
        rows.push_back({std::to_string(r.instance), dest, valueIn(r, kSourceId), valueIn(r, kLevelId), details});
        const auto state = states.find(r.instance);
        // A rule without a state keeps its shorter row, which table() accepts.
        if (state == states.end()) continue;
        rows.back().push_back(state->second.state == kUnused ? "not yet used" : state->second.state);
        // The reason for a failure is too long for a cell, so it is gathered here and printed
        // under the table, one line for each failing rule.
        if (state->second.failing()) {
            notes += "rule " + std::to_string(r.instance) + ": " + state->second.place() + " " +
                     state->second.words() + "\n";
        }
    }
    return ok(table(rows) + notes);
}


namespace {

template <typename Numbers>
std::vector<std::string> texts(const Numbers &v) {
    std::vector<std::string> items;
    for (auto n : v) items.push_back(std::to_string(n));
    return items;
}

// Puts ", " between the numbers: 1, 2 and 5 give "1, 2, 5", and an empty list gives "".
template <typename Numbers>
std::string joined(const Numbers &v) {
    std::string s;
    for (const std::string &item : texts(v)) s += (s.empty() ? "" : ", ") + item;
    return s;
}

}  // namespace

// The machine's form of the status. What could not be found out is null, never false or 0, so a
// caller can tell "no" from "unknown"; statusText must draw the same distinctions in words.
Json statusJson(const StatusFacts &f, const ServiceFacts &service, const std::string &confPath) {
    Json views = Json::array();
    for (const LiveViewInfo &v : f.views) {
        views.push_back({{"rule", v.rule}, {"connection", v.connection}, {"socket", v.socket}});
    }
    Json o;
    o["service"] = {{"pid", service.pid}, {"socket", service.socketPath}};
    // "pids" below are the sandbox's own (its PID namespace) where pid_namespace says so.
    // The loader took the module only with this descriptor.
    o["module"] = {{"path", service.modulePath},
                   {"name", slhost::kModuleName},
                   {"serves", slhost::kServedObject},
                   {"notify", SL_NOTIFY_WEB_LOG},
                   {"entry", service.entryName},
                   {"architecture", service.moduleArchitecture}};
    // Each section is assigned whole and then extended. A "fault", "resident_kb" or "differing"
    // added before its section's assignment would be lost, because the assignment replaces the
    // object.
    o["database"] = {{"path", service.dbPath}, {"rules", f.stored}};
    if (!f.dbFault.empty()) o["database"]["fault"] = f.dbFault;
    // When the processes could not be read, an empty pid list proves nothing, so "running" is null
    // and "fault" gives the reason.
    o["daemon"] = {{"running", f.procFault.empty() ? Json(!f.pids.empty()) : Json()},
                   {"pids", f.pids},
                   {"pid_namespace", service.sandboxed ? "sandbox" : "host"},
                   {"verdict", f.last.json()},
                   {"drift", driftJson(f.drift)}};
    if (!f.procFault.empty()) o["daemon"]["fault"] = f.procFault;
    o["daemon"]["resident_kb"] = f.residentKb < 0 ? Json() : Json(f.residentKb);
    // "agrees" is true only if the file exists and all three comparisons found nothing. With the
    // database unreadable there is nothing to compare with, so it is null.
    o["file"] = {{"path", confPath},
                 {"exists", f.confFound},
                 {"agrees", f.dbFault.empty()
                                ? Json(f.confFound && f.missing.empty() && f.extra.empty() && f.differing.empty())
                                : Json()},
                 {"missing", f.missing},
                 {"extra", f.extra}};
    // The map of lists is flattened: a rule with two differing values gives two items, each with
    // its rule number.
    Json differing = Json::array();
    for (const auto &[rule, list] : f.differing) {
        for (const ValueDifference &d : list) {
            differing.push_back({{"rule", rule}, {"value", d.name}, {"stored", d.stored}, {"file", d.file}});
        }
    }
    o["file"]["differing"] = std::move(differing);
    Json destinations = Json::array();
    for (const auto &[rule, state] : f.destinations) {
        Json item{{"rule", rule}};
        // Puts the state's own fields beside "rule" in the same object instead of nesting them.
        item.update(state.json());
        destinations.push_back(std::move(item));
    }
    o["destinations"] = std::move(destinations);
    o["log_files"] = filesJson(f.capacity);
    o["capacity"] = capacityJson(f.capacity);
    o["live_views"] = std::move(views);
    if (!service.webAddress.empty()) o["web"] = service.webAddress;
    return o;
}

// The same facts as statusJson, as lines for a person. A fault replaces the value it hides, and
// text that comes from rules or values is escaped where it could break a line.
std::string statusText(const StatusFacts &f, const ServiceFacts &service, const std::string &confPath) {
    std::string out;
    out += "service: pid " + std::to_string(service.pid) + ", socket " + service.socketPath + "\n";
    out += "module: " + service.modulePath + " (descriptor " + slhost::kModuleName + ": serves " + slhost::kServedObject +
           ", notification " + std::to_string(SL_NOTIFY_WEB_LOG) + "; entry " + service.entryName + ")\n";
    out += "architecture: " + service.moduleArchitecture + "\n";
    if (f.dbFault.empty()) {
        out += "database: " + service.dbPath + " (rules " + joined(f.stored) + ")\n";
    } else {
        out += "database: cannot be read now: " + f.dbFault + "\n";
    }
    // The sandbox has a PID namespace of its own: its pids are not the host's.
    out += "daemon: " +
           (f.pids.empty() ? (f.procFault.empty() ? std::string("not running")
                                                  : "cannot tell whether one runs (" + f.procFault + ")")
                           : "running (pid " + joined(f.pids) + (service.sandboxed ? " in the sandbox" : "") + ")") +
           "\n";
    if (f.residentKb >= 0) out += "daemon memory: " + std::to_string(f.residentKb) + " kB resident\n";
    out += "last verdict: " + (f.last.time.empty() ? "" : f.last.time + " ") + f.last.words() + "\n";
    out += driftText(f.drift);
    // The order of the cases matters. A file that does not exist is reported first, since that
    // holds whatever the database says; an unreadable database comes next, because the three
    // difference lists mean nothing without it.
    if (!f.confFound) {
        out += "file: " + confPath + " does not exist (init writes it)\n";
    } else if (!f.dbFault.empty()) {
        out += "file: " + confPath + " exists; whether it agrees with the database is unknown while the database cannot be read\n";
    } else if (f.missing.empty() && f.extra.empty() && f.differing.empty()) {
        out += "file: " + confPath + " agrees with the database\n";
    } else {
        out += "file: " + confPath + " disagrees with the database:";
        if (!f.missing.empty()) out += " rules missing from the file: " + joined(f.missing) + ";";
        if (!f.extra.empty()) out += " blocks with no rule: " + joined(f.extra) + ";";
        out += "\n";
        for (const auto &[rule, list] : f.differing) {
            for (const ValueDifference &d : list) {
                // A value may hold newlines or control characters; escaping keeps one difference
                // on one line and keeps it from driving the terminal.
                out += "  rule " + std::to_string(rule) + ": " + terminalSafe(differenceWords(d), Newlines::kEscape) + "\n";
            }
        }
    }
    if (!f.destinations.empty()) out += "destinations:\n";
    for (const auto &[rule, state] : f.destinations) {
        out += "  rule " + std::to_string(rule) + " " + (state.place().empty() ? "-" : state.place()) + ": " +
               state.words() + "\n";
    }
    out += capacityText(f.capacity);
    // No newline yet: "none" goes on this line, while each view starts a line of its own with a
    // leading newline. The newline before "web page" ends the last of them.
    out += "live views:";
    if (f.views.empty()) out += " none";
    for (const LiveViewInfo &v : f.views) {
        out += "\n  rule " + std::to_string(v.rule) + " connection " + std::to_string(v.connection) + " (" + v.socket + ")";
    }
    out += "\nweb page: " + (service.webAddress.empty() ? std::string("none") : service.webAddress) + "\n";
    return out;
}

// The caller's text is cut to 64 bytes so that a very long word does not fill the reply.
std::string tailLinesRefusal(const std::string &given) {
    return "tail: \"" + given.substr(0, 64) + "\" is not a number of lines from 1 to " + std::to_string(kHistoryMaxLines);
}

// Any destination other than "remote" and "telnet" is worded as the console, so a caller must not
// pass one that writes to a file. The target is used for "remote" alone.
std::string notKeptWords(int rule, const std::string &destination, const std::string &target) {
    const std::string where = destination == "remote"    ? "sends to " + target
                              : destination == "telnet" ? "writes to the telnet terminal"
                                                        : "writes to the console";
    return "rule " + std::to_string(rule) + " " + where + ": its lines are not kept on this machine";
}

std::string tailText(const FileHistory &h) {
    std::string out;
    for (const HistoryLine &l : h.lines) out += l.text + "\n";
    return out;
}

Json tailJson(int rule, const std::string &path, const FileHistory &h) {
    Json lines = Json::array();
    for (const HistoryLine &l : h.lines) {
        // A line without a date has a null "t" rather than 0, which would read as a real time.
        // "inferred" tells that the year was worked out and not read from the line.
        lines.push_back({{"text", l.text}, {"t", l.dated ? Json(l.timeMs) : Json(nullptr)}, {"inferred", l.yearInferred}});
    }
    return {{"command", "tail"}, {"exit", kExitApplied}, {"instance", rule},       {"file", path},
            {"size", h.size},    {"mtime_ms", h.mtimeMs}, {"earlier", h.earlier}, {"lines", lines}};
}

// Whether the daemon runs the file: the words of each answer, and what mends it.
const std::vector<DriftWording> &driftWordings() {
    // Built once and returned by reference, so the rows stay valid for the whole run. The
    // kCannotTell row must stay last: driftWording falls back to the last row for a state it does
    // not find.
    static const std::vector<DriftWording> table{
        {kRunsFile, "the daemon runs the file", ""},
        {kDrifted, "the daemon runs another configuration than the file (changed since the last reload; `init` reloads it)",
         "init"},
        {kOtherFile, "the daemon was started on another file than the module's (`stop` and then `init` start it on the file)",
         "stop, init"},
        {kNotRunning, "no daemon runs, so none runs the file (`init` starts one)", "init"},
        {kNoAnswer, "whether the daemon runs the file is unknown: syslog-ng-ctl did not answer", ""},
        {kSettling, "a change was just made: whether the daemon runs the file is checked again 1 s after its verdict", ""},
        {kCannotTell, "whether the daemon runs the file is unknown", ""},
    };
    return table;
}

const DriftWording &driftWording(const std::string &state) {
    for (const DriftWording &w : driftWordings()) {
        if (state == w.state) return w;
    }
    return driftWordings().back();
}

Json driftJson(const Drift &d) {
    const DriftWording &w = driftWording(d.state);
    Json o{{"state", d.state}, {"words", w.words}};
    if (!d.why.empty()) o["why"] = d.why;
    if (!d.startedOn.empty()) o["started_on"] = d.startedOn;
    // An empty mend means that no command helps, and the key is left out. "recheck_ms" likewise
    // appears only while a change is settling, when asking again makes sense.
    if (*w.mend != '\0') o["mend"] = w.mend;
    if (d.state == kSettling) o["recheck_ms"] = d.recheckMs;
    return o;
}

std::string driftText(const Drift &d) {
    std::string out = std::string("running configuration: ") + driftWording(d.state).words + "\n";
    // The reason may come with line breaks; escaped, it stays one indented line under the state.
    if (!d.why.empty()) out += "  " + terminalSafe(d.why, Newlines::kEscape) + "\n";
    return out;
}

}  // namespace slhost
