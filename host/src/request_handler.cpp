// The command table and the requests that neither change rules nor read:
// a live view's announcement, the module's log setting, the service's end.
#include <cstdlib>

#include "proc_scan.h"
#include "request_parts.h"
#include "rule_params.h"
#include "sl_paths.h"

namespace slhost {

// A decimal number, whole, within [lo, hi].
std::optional<long> number(const std::string &text, long lo, long hi) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    for (char c : text) {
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

std::string valueIn(const StoredRule &r, uint16_t id) {
    for (const StoredParam &p : r.params) {
        if (p.id == id) return p.value;
    }
    return "";
}


const std::vector<Command> &commands() {
    static const std::vector<Command> table{
        {"init", &RequestHandler::startup, true, false},
        {"stop", &RequestHandler::stop, false, false},
        {"add", &RequestHandler::add, true, false},
        {"set", &RequestHandler::set, true, false},
        {"del", &RequestHandler::del, true, false},
        {"list", &RequestHandler::list, false, false},
        {"show", &RequestHandler::show, false, false},
        {"status", &RequestHandler::status, false, false},
        {"daemon-log", &RequestHandler::daemonLog, false, false},
        {"live", &RequestHandler::liveRefused, true, true},
        {"log", &RequestHandler::logSetting, false, false},
        {"shutdown", &RequestHandler::shutdown, false, false},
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
                               DaemonWatch *watch, ServiceFacts facts)
    : session_(session), store_(store), confPath_(std::move(confPath)), watch_(watch), facts_(std::move(facts)) {}

Reply RequestHandler::handle(const Message &request) {
    if (request.empty()) return fail("empty request");
    const Command *c = findCommand(request[0]);
    if (c == nullptr) return fail("unknown request \"" + request[0].substr(0, 64) + "\"");
    try {
        return (this->*(c->run))(request);
    } catch (const StoreError &e) {
        // The transaction has rolled back and the module has not run.
        return fail(std::string(e.what()) + "; nothing was changed", c->name);
    } catch (const std::exception &e) {
        // Whatever else fails ends this request, never the service.
        return fail(std::string(c->name) + " failed: " + e.what(), c->name);
    }
}

std::string RequestHandler::ruleMissing(int n) {
    try {
        return store_.rule(n) ? "" : "no rule " + std::to_string(n);
    } catch (const StoreError &e) {
        return e.what();
    }
}

DaemonVerdict RequestHandler::verdictAfter(bool asked) {
    if (watch_ != nullptr) return asked ? watch_->await() : watch_->last();
    // No channel (--system): only whether a daemon is there.
    DaemonVerdict v;
    v.time = stockdaemon::nowIso8601();
    std::string fault;
    if (processesNamed(sl::kDaemonName, "/proc", &fault).empty()) {
        if (fault.empty()) v.state = kNotRunning;
        v.reason = fault.empty() ? "" : "cannot tell whether a daemon runs (" + fault + ")";
    } else {
        v.reason = "a daemon runs; --system has no verdict channel";
    }
    systemLast_ = v;
    return v;
}

std::map<int, DestinationState> RequestHandler::destinationStates(const std::vector<StoredRule> &rules) {
    if (!facts_.destinations) return {};
    if (watch_ != nullptr && watch_->daemonRuns() == std::optional<bool>(false)) {
        std::map<int, DestinationState> out;
        for (const StoredRule &r : rules) {
            DestinationState s;
            s.destination = destinationNameOf(r.instance, valueIn(r, kDestinationId), valueIn(r, kNameId));
            s.reason = "no daemon runs";
            out[r.instance] = s;
        }
        return out;
    }
    std::vector<DestinationWatch::Rule> asked;
    for (const StoredRule &r : rules) asked.push_back({r.instance, valueIn(r, kDestinationId), valueIn(r, kNameId)});
    return facts_.destinations->states(asked);
}

Reply RequestHandler::liveRefused(const Message &) {
    // A live view needs the service's loop, which keeps the connection.
    return fail("live view needs the service's own connection handling");
}

Reply RequestHandler::announce(int rule, int connection, const char *action) {
    NotifyParams params;
    params.add("Objname", instancePath(rule));
    params.add("ConnInstance", std::to_string(connection));
    params.add("Action", action);
    if (watch_ != nullptr) watch_->mark();
    const Outcome o = session_.notify(params);
    const DaemonVerdict v = verdictAfter(true);
    Reply r;
    r.exitCode = v.taken() || v.state == kNoVerdict ? kExitApplied : kExitNotTaken;
    r.out = "daemon: " + v.words() + "\n";
    r.json = {{"command", "live"}, {"exit", r.exitCode},  {"status", o.status},        {"instance", rule},
              {"connection", connection}, {"action", action}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::logSetting(const Message &args) {
    if (args.size() != 3) return fail("log needs LEVEL and SINKS");
    const std::optional<long> level = number(args[1], 0, 7);
    if (!level) return fail("log level \"" + args[1].substr(0, 64) + "\" is not 0 to 7");
    static const std::map<std::string, long> kSinkWords{
        {"none", 0}, {"syslog", 1}, {"console", 2}, {"both", 3}};
    std::optional<long> sinks = number(args[2], 0, 3);
    if (!sinks) {
        auto word = kSinkWords.find(args[2]);
        if (word != kSinkWords.end()) sinks = word->second;
    }
    if (!sinks) return fail("log sinks \"" + args[2].substr(0, 64) + "\" is not 0 to 3, none, syslog, console or both");
    const uint32_t value = static_cast<uint32_t>(*level * 10 + *sinks);
    if (value == 0) return fail("log 0 0 is the framework's \"no setting\": the module would keep its own");
    session_.setLogSetting(value);
    return ok("log setting " + std::to_string(value) + " (level " + std::to_string(*level) +
              ", sinks " + std::to_string(*sinks) + "), applied at the next request\n");
}

Reply RequestHandler::shutdown(const Message &request) {
    Reply r = stop(request);
    shutdownAsked_ = true;
    r.exitCode = kExitApplied;  // the service ends, whatever the stop said
    r.out += "service ends\n";
    return r;
}

}  // namespace slhost
