// The command table and the requests that neither change rules nor read:
// a live view's announcement, the module's log setting, the service's end.
#include <cstdlib>

#include "proc_scan.h"
#include "request_parts.h"
#include "rule_params.h"

namespace slhost {

// A decimal number, whole, within [lo, hi].
std::optional<long> number(const std::string &text, long lo, long hi) {
    // Ten digits at most, so the value fits a 64-bit long before the range is checked. Leading
    // zeros count towards the length: "007" is 7, but eleven digits are refused whatever their
    // value.
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char c : text) {
        // strtol alone would take leading blanks, a sign, or digits followed by other text; here "
        // 5", "+5" and "5x" are all refused.
        if (c < '0' || c > '9') return std::nullopt;
    }
    const long v = strtol(text.c_str(), nullptr, 10);
    if (v < lo || v > hi) return std::nullopt;
    return v;
}


std::vector<std::pair<uint16_t, std::string>> inIdOrder(const std::map<uint16_t, std::string> &m) {
    return {m.begin(), m.end()};
}

std::map<uint16_t, std::string> valuesOf(const StoredRule &r) {
    std::map<uint16_t, std::string> out;
    for (const StoredParam &p : r.params) out[p.id] = p.value;
    return out;
}

// A parameter the rule does not hold and one stored empty both give "", so a caller that must tell
// them apart has to look at the rule's params.
std::string valueIn(const StoredRule &r, uint16_t id) {
    for (const StoredParam &p : r.params) {
        if (p.id == id) return p.value;
    }
    return "";
}


namespace {

std::string knownNames() {
    std::string out;
    for (const RuleParam &p : ruleParams()) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// Why a request's words are refused, with the parameter at fault if any.
struct Refusal {
    std::string message;
    std::string param;
};

// NAME=VALUE words into (id, value); the refusal when one is malformed,
// unknown, repeated, longer than the framework takes, or holds a NUL byte
// (the module and the daemon would take only the text before it).
std::optional<Refusal> parseAssignments(const Message &words, size_t from, std::map<uint16_t, std::string> &values) {
    // Stops at the first bad word. The words before it are already in values by then, so a caller
    // must drop the map when a refusal comes back.
    for (size_t i = from; i < words.size(); ++i) {
        const std::string &w = words[i];
        // Only the first "=" splits the word, so a value may hold more of them: "Name=a=b" gives
        // the value "a=b". "Name=" is accepted as an empty value, while "=b" has no name and is
        // refused.
        const size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0) {
            return Refusal{"expected NAME=VALUE, got \"" + w.substr(0, 64) + "\"", ""};
        }
        const std::string name = w.substr(0, eq);
        const std::optional<uint16_t> id = paramIdOf(name);
        if (!id) return Refusal{"unknown parameter name \"" + name.substr(0, 64) + "\" (known: " + knownNames() + ")", ""};
        const std::string param = paramNameOf(*id);
        const std::string value = w.substr(eq + 1);
        if (value.size() > kMaxValueBytes) {
            return Refusal{param + ": the value has " + std::to_string(value.size()) +
                               " bytes; the framework takes at most " + std::to_string(kMaxValueBytes),
                           param};
        }
        // The position equals the number of bytes before the NUL: for "ab", a NUL and "c" the
        // message says 2.
        if (const size_t nul = value.find('\0'); nul != std::string::npos) {
            return Refusal{param + ": the value holds a NUL byte (after " + std::to_string(nul) +
                               " bytes); the module would take only the text before it",
                           param};
        }
        // emplace does not overwrite, so a repeated parameter is caught by its id and refused
        // instead of the last value winning.
        if (!values.emplace(*id, value).second) return Refusal{"parameter " + param + " given twice", param};
    }
    return std::nullopt;
}


}  // namespace

// One row per request: its name, the method that runs it, the form its words must have, whether it
// keeps the connection, and whether it changes anything. "live" has no method, so handle must turn
// it away before the call through the pointer.
const std::vector<Command> &commands() {
    static const std::vector<Command> table{
        {"init", &RequestHandler::startup, Shape::kNone, false, true},
        {"stop", &RequestHandler::stop, Shape::kNone, false, true},
        {"add", &RequestHandler::add, Shape::kAssignments, false, true},
        {"set", &RequestHandler::set, Shape::kRuleAssignments, false, true},
        {"del", &RequestHandler::del, Shape::kRule, false, true},
        {"list", &RequestHandler::list, Shape::kWords, false, false},
        {"show", &RequestHandler::show, Shape::kNone, false, false},
        {"status", &RequestHandler::status, Shape::kWords, false, false},
        {"drift", &RequestHandler::drift, Shape::kWords, false, false},
        {"daemon-log", &RequestHandler::daemonLog, Shape::kWords, false, false},
        {"tail", &RequestHandler::tail, Shape::kRuleWords, false, false},
        {"live", nullptr, Shape::kWords, true, false},
        {"log", &RequestHandler::logSetting, Shape::kWords, false, false},
        {"shutdown", &RequestHandler::shutdown, Shape::kNone, false, false},
    };
    return table;
}

const Command *findCommand(const std::string &name) {
    for (const Command &c : commands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

RequestHandler::RequestHandler(ModuleSession &session, DataModelStore &store, std::string confPath,
                               DaemonWatch &watch, ServiceFacts facts)
    : session_(session), store_(store), confPath_(std::move(confPath)), watch_(watch), facts_(std::move(facts)) {}

// The way in for a request: find its row, check its words, run the method, then note the change.
// Exceptions derived from std::exception become refusals here, so the methods may let a StoreError
// pass.
Reply RequestHandler::handle(const Message &request) {
    if (request.empty()) return fail("empty request");
    const Command *c = findCommand(request[0]);
    if (c == nullptr) return fail("unknown request \"" + request[0].substr(0, 64) + "\"");
    // Such a request is the service loop's, which keeps the connection.
    if (c->keepsConnection) return fail(std::string(c->name) + ": needs the service's own connection handling");
    try {
        Request r{request, 0, std::nullopt, {}};
        // A refusal here ends the request before its method runs, so nothing has been changed and
        // no change is counted.
        if (std::optional<Reply> refused = readShape(*c, r)) return std::move(*refused);
        Reply reply = (this->*(c->run))(r);
        // A refusal (exit 1) changed nothing; anything else may have.
        if (c->changes && reply.exitCode != 1) changes_.bump();
        // The verdict came; a daemon that gives none may still be reading the file.
        if (facts_.drift && c->changes && reply.exitCode != 1) facts_.drift->changed();
        return reply;
    } catch (const StoreError &e) {
        // The transaction has rolled back and the module has not run.
        return fail(std::string(e.what()) + "; nothing was changed", c->name);
    } catch (const std::exception &e) {
        // Whatever else fails ends this request, never the service.
        return fail(std::string(c->name) + " failed: " + e.what(), c->name);
    }
}

// Empty means the rule exists. A store that cannot be read gives its own error text instead, so a
// caller treats any text as the reason to refuse and needs no handler for StoreError.
std::string RequestHandler::ruleMissing(int n) {
    try {
        return store_.rule(n) ? "" : "no rule " + std::to_string(n);
    } catch (const StoreError &e) {
        return e.what();
    }
}

// Checks go from the words to the store: count, rule number, assignments, and only then whether
// the rule exists. A malformed request is thus refused without reading the database. Other shapes
// pass unchecked, and their methods read the words themselves.
std::optional<Reply> RequestHandler::readShape(const Command &c, Request &r) {
    const Message &words = r.words;
    const bool ruleFirst = c.shape == Shape::kRule || c.shape == Shape::kRuleAssignments || c.shape == Shape::kRuleWords;
    // Word 0 is the command, so assignments start at 1; after a rule number, as in "set 3 Name=x",
    // they start at 2.
    size_t assignmentsFrom = 1;
    if (ruleFirst) {
        if (words.size() < 2 || (c.shape == Shape::kRule && words.size() != 2)) {
            return fail(std::string(c.name) + (c.shape == Shape::kRule ? " needs one rule number" : " needs a rule number"),
                        c.name);
        }
        const std::optional<int> n = ruleNumberOf(words[1]);
        if (!n) return fail("\"" + words[1].substr(0, 64) + "\" is not a rule number", c.name);
        r.rule = *n;
        assignmentsFrom = 2;
        // Only a change to an existing rule needs an assignment; the kAssignments shape may come
        // with none.
        if (c.shape == Shape::kRuleAssignments && words.size() < 3) {
            return fail(std::string(c.name) + " needs at least one NAME=VALUE", c.name);
        }
    }
    if (c.shape == Shape::kRuleAssignments || c.shape == Shape::kAssignments) {
        if (auto err = parseAssignments(words, assignmentsFrom, r.assignments)) {
            return fail(err->message, c.name, err->param);
        }
    }
    if (ruleFirst) {
        // The stored rule is kept in the request, so the method has it without a second read. A
        // StoreError from here is caught in handle.
        r.stored = store_.rule(r.rule);
        if (!r.stored) return fail("no rule " + std::to_string(r.rule), c.name);
    }
    return std::nullopt;
}

// With no destination watch the map is empty, and listReply then drops its Daemon column.
std::map<int, DestinationState> RequestHandler::destinationStates(const std::vector<StoredRule> &rules) {
    if (!facts_.destinations) return {};
    std::vector<DestinationWatch::Rule> asked;
    for (const StoredRule &r : rules) {
        const std::string dest = valueIn(r, kDestinationId);
        const std::string name = valueIn(r, kNameId);
        asked.push_back({r.instance, dest, name,
                         destinationTargetOf(dest, valueIn(r, kLocationId), name, valueIn(r, SL_PARAM_REMOTE_HOST),
                                             valueIn(r, kRemotePortId))});
    }
    // Only a definite "no" is answered here. When it is unknown whether a daemon runs, the
    // optional is empty and the question goes on to the watch.
    if (watch_.daemonRuns() == std::optional<bool>(false)) {
        std::map<int, DestinationState> out;
        for (const DestinationWatch::Rule &r : asked) {
            DestinationState s;
            s.destination = destinationNameOf(r.instance, r.destination, r.fileName);
            s.target = r.target;
            s.reason = "no daemon runs";
            out[r.instance] = s;
        }
        return out;
    }
    return facts_.destinations->states(asked);
}

// Tells the module that a live view starts or ends and waits for what the daemon makes of it. The
// module's own status goes into the JSON but does not decide the exit code.
Reply RequestHandler::announce(int rule, int connection, const char *action) {
    NotifyParams params;
    params.add("Objname", instancePath(rule));
    params.add("ConnInstance", std::to_string(connection));
    params.add("Action", action);
    // The mark must come before the notification: a daemon that answers quickly could otherwise
    // give its verdict before the watch knows where to start looking.
    watch_.mark();
    const Outcome o = session_.notify(params);
    const DaemonVerdict v = watch_.await();
    if (facts_.drift) facts_.drift->changed();
    Reply r;
    // No verdict at all counts as applied; only a verdict that shows the daemon did not take the
    // change gives exit 3.
    r.exitCode = v.taken() || v.state == kNoVerdict ? kExitApplied : kExitNotTaken;
    r.out = "daemon: " + v.words() + "\n";
    r.json = {{"command", "live"}, {"exit", r.exitCode},  {"status", o.status},        {"instance", rule},
              {"connection", connection}, {"action", action}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::logSetting(const Request &request) {
    const Message &args = request.words;
    if (args.size() != 3) return fail("log needs LEVEL and SINKS");
    const std::optional<long> level = number(args[1], 0, 7);
    if (!level) return fail("log level \"" + args[1].substr(0, 64) + "\" is not 0 to 7");
    static const std::map<std::string, long> kSinkWords{
        {"none", 0}, {"syslog", 1}, {"console", 2}, {"both", 3}};
    // Digits are tried first and the words after them. A number out of range, such as "5", is not
    // among the words either and ends in the refusal below.
    std::optional<long> sinks = number(args[2], 0, 3);
    if (!sinks) {
        auto word = kSinkWords.find(args[2]);
        if (word != kSinkWords.end()) sinks = word->second;
    }
    if (!sinks) return fail("log sinks \"" + args[2].substr(0, 64) + "\" is not 0 to 3, none, syslog, console or both");
    // The level is the tens digit and the sinks the units: level 4 with "both" gives 4 * 10 + 3 =
    // 43. Sinks go no higher than 3, so the two cannot run into each other.
    const uint32_t value = static_cast<uint32_t>(*level * 10 + *sinks);
    // Only level 0 with sinks 0 gives this value; level 0 with "syslog" is 1 and is accepted.
    if (value == 0) return fail("log 0 0 is the framework's \"no setting\": the module would keep its own");
    session_.setLogSetting(value);
    return ok("log setting " + std::to_string(value) + " (level " + std::to_string(*level) +
              ", sinks " + std::to_string(*sinks) + "), applied at the next request\n");
}

Reply RequestHandler::shutdown(const Request &request) {
    // stop is called directly, and its output stays in the reply ahead of the last line, so the
    // caller still sees how the stop went.
    Reply r = stop(request);
    shutdownAsked_ = true;
    r.exitCode = kExitApplied;  // the service ends, whatever the stop said
    r.out += "service ends\n";
    return r;
}

}  // namespace slhost
