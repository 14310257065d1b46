#include "request_handler.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "rule_params.h"

namespace slhost {

namespace {

Reply ok(std::string out) { return {0, std::move(out), ""}; }
Reply fail(std::string err) { return {1, "", "slhost: " + std::move(err) + "\n"}; }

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

std::string knownNames() {
    std::string out;
    for (const RuleParam &p : ruleParams()) {
        if (!out.empty()) out += ", ";
        out += p.name;
    }
    return out;
}

// NAME=VALUE words into (id, value) in the order given; an error text when one
// is malformed, unknown or repeated.
std::optional<std::string> parseAssignments(const Message &words, size_t from,
                                            std::map<uint16_t, std::string> &values) {
    for (size_t i = from; i < words.size(); ++i) {
        const std::string &w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0) {
            return "expected NAME=VALUE, got \"" + w + "\"";
        }
        const std::string name = w.substr(0, eq);
        const std::optional<uint16_t> id = paramIdOf(name);
        if (!id) return "unknown parameter name \"" + name + "\" (known: " + knownNames() + ")";
        if (!values.emplace(*id, w.substr(eq + 1)).second) {
            return std::string("parameter ") + paramNameOf(*id) + " given twice";
        }
    }
    return std::nullopt;
}

std::vector<std::pair<uint16_t, std::string>> inIdOrder(const std::map<uint16_t, std::string> &m) {
    return {m.begin(), m.end()};
}

std::string statusLine(const char *what, const Outcome &o) {
    return std::string(what) + ": status " + std::to_string(o.status) + "\n";
}

}  // namespace

std::string describeRejection(const Outcome &outcome) {
    std::string line = "rule change rejected (status " + std::to_string(outcome.status) + ")";
    std::set<std::string> seen;
    for (const ErrorEntry &e : outcome.errors) {
        if (e.param.empty()) continue;
        const std::string text = e.param + ": " + e.message + " (code " + std::to_string(e.code) + ")";
        if (seen.insert(text).second) line += ": " + text;
    }
    if (seen.empty() && outcome.headErrorCode != 0) {
        line += ": error code " + std::to_string(outcome.headErrorCode);
    }
    return line;
}

RequestHandler::RequestHandler(ModuleSession &session, DataModelStore &store, std::string confPath)
    : session_(session), store_(store), confPath_(std::move(confPath)) {}

Reply RequestHandler::handle(const Message &request) {
    if (request.empty()) return fail("empty request");
    const std::string &cmd = request[0];
    try {
        if (cmd == "init") return startup();
        if (cmd == "stop") return stop();
        if (cmd == "add") return add(request);
        if (cmd == "set") return set(request);
        if (cmd == "del") return del(request);
        if (cmd == "list") return list();
        if (cmd == "show") return show();
        if (cmd == "live") return live(request);
        if (cmd == "log") return logSetting(request);
        if (cmd == "shutdown") return shutdown();
    } catch (const StoreError &e) {
        if (store_.inTransaction()) store_.rollback();
        return fail(e.what());
    }
    return fail("unknown request \"" + cmd + "\"");
}

Reply RequestHandler::startup() {
    const Outcome o = session_.startup();
    if (o.status != 0) return fail("startup failed: status " + std::to_string(o.status));
    return ok(statusLine("startup", o));
}

Reply RequestHandler::stop() {
    const Outcome o = session_.stop();
    if (o.status != 0) return fail("stop failed: status " + std::to_string(o.status));
    return ok(statusLine("stop", o));
}

template <typename Apply>
Reply RequestHandler::change(int instance, uint32_t operation,
                             const std::vector<std::pair<uint16_t, std::string>> &params,
                             Apply apply, const std::string &done) {
    ObjectList objects;
    objects.add(instancePath(instance), operation, params);
    // The module reads the stored values during the request; they change
    // only once it accepted the change.
    store_.begin();
    const Outcome o = session_.change(objects);
    if (o.status != 0) {
        store_.rollback();
        return fail(describeRejection(o));
    }
    apply();
    store_.commit();
    return ok(done + " (status 0)\n");
}

Reply RequestHandler::add(const Message &args) {
    std::map<uint16_t, std::string> given;
    if (auto err = parseAssignments(args, 1, given)) return fail(*err);
    std::map<uint16_t, std::string> values;
    for (const RuleParam &p : ruleParams()) values[p.id] = defaultValueOf(p.id);
    for (const auto &[id, v] : given) values[id] = v;
    const int n = store_.lowestFreeInstance();
    return change(
        n, OBJ_OP_ADD, inIdOrder(values), [&] { store_.putRule(n, values); },
        "added rule " + std::to_string(n));
}

Reply RequestHandler::set(const Message &args) {
    if (args.size() < 2) return fail("set needs a rule number");
    const std::optional<long> n = number(args[1], 1, 1000000);
    if (!n) return fail("\"" + args[1] + "\" is not a rule number");
    if (args.size() < 3) return fail("set needs at least one NAME=VALUE");
    std::map<uint16_t, std::string> given;
    if (auto err = parseAssignments(args, 2, given)) return fail(*err);
    const int instance = static_cast<int>(*n);
    if (!store_.rule(instance)) return fail("no rule " + std::to_string(instance));
    return change(
        instance, OBJ_OP_MODIFY, inIdOrder(given), [&] { store_.updateRule(instance, given); },
        "changed rule " + std::to_string(instance));
}

Reply RequestHandler::del(const Message &args) {
    if (args.size() != 2) return fail("del needs one rule number");
    const std::optional<long> n = number(args[1], 1, 1000000);
    if (!n) return fail("\"" + args[1] + "\" is not a rule number");
    const int instance = static_cast<int>(*n);
    if (!store_.rule(instance)) return fail("no rule " + std::to_string(instance));
    return change(
        instance, OBJ_OP_DEL, {}, [&] { store_.removeRule(instance); },
        "deleted rule " + std::to_string(instance));
}

Reply RequestHandler::list() {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> header{"N"};
    for (const RuleParam &p : ruleParams()) header.push_back(p.name);
    rows.push_back(header);
    for (const StoredRule &r : store_.rules()) {
        std::vector<std::string> row{std::to_string(r.instance)};
        for (const RuleParam &p : ruleParams()) {
            std::string v;
            for (const StoredParam &sp : r.params) {
                if (sp.id == p.id) v = sp.value;
            }
            row.push_back(v);
        }
        rows.push_back(row);
    }
    std::vector<size_t> width(header.size(), 0);
    for (const auto &row : rows) {
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return ok(out);
}

Reply RequestHandler::show() {
    std::ifstream in(confPath_, std::ios::binary);
    if (!in) return fail("no configuration file " + confPath_ + " (send init first)");
    std::ostringstream text;
    text << in.rdbuf();
    return ok(text.str());
}

Reply RequestHandler::live(const Message &args) {
    if (args.size() != 2 || !number(args[1], 1, 1000000)) return fail("live needs one rule number");
    // The live view adds a web block through notification 99 and reads the
    // rule's datagram socket; both belong inside the sandbox.
    return fail("live view needs the sandbox");
}

Reply RequestHandler::logSetting(const Message &args) {
    if (args.size() != 3) return fail("log needs LEVEL and SINKS");
    const std::optional<long> level = number(args[1], 0, 7);
    if (!level) return fail("log level \"" + args[1] + "\" is not 0 to 7");
    static const std::map<std::string, long> kSinkWords{
        {"none", 0}, {"syslog", 1}, {"console", 2}, {"both", 3}};
    std::optional<long> sinks = number(args[2], 0, 3);
    if (!sinks) {
        auto word = kSinkWords.find(args[2]);
        if (word != kSinkWords.end()) sinks = word->second;
    }
    if (!sinks) return fail("log sinks \"" + args[2] + "\" is not 0 to 3, none, syslog, console or both");
    const uint32_t value = static_cast<uint32_t>(*level * 10 + *sinks);
    if (value == 0) return fail("log 0 0 is the framework's \"no setting\": the module would keep its own");
    session_.setLogSetting(value);
    return ok("log setting " + std::to_string(value) + " (level " + std::to_string(*level) +
              ", sinks " + std::to_string(*sinks) + "), applied at the next request\n");
}

Reply RequestHandler::shutdown() {
    const Outcome o = session_.stop();
    shutdownAsked_ = true;
    return ok(statusLine("stop", o) + "service ends\n");
}

}  // namespace slhost
