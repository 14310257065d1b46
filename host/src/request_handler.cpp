#include "request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "json.h"
#include "proc_scan.h"
#include "rule_params.h"
#include "sl_numbers.h"
#include "sl_paths.h"
#include "terminal_text.h"
#include "unique_fd.h"

namespace slhost {

namespace {

Reply ok(std::string out, Json json = nullptr) { return {kExitApplied, std::move(out), "", std::move(json)}; }
// A refusal; the JSON for a command that runs the module, with the parameter
// at fault when there is one.
Reply fail(const std::string &err, const char *command = nullptr, const std::string &param = "") {
    Reply r{kExitRefused, "", "slhost: " + err + "\n", nullptr};
    if (command != nullptr) {
        Json entry = Json::object();
        if (!param.empty()) entry["param"] = param;
        entry["message"] = err;
        r.json = {{"command", command}, {"exit", r.exitCode}, {"errors", Json::array({entry})}};
    }
    return r;
}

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

constexpr long kMaxRule = 1000000;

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
    for (size_t i = from; i < words.size(); ++i) {
        const std::string &w = words[i];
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
        if (const size_t nul = value.find('\0'); nul != std::string::npos) {
            return Refusal{param + ": the value holds a NUL byte (after " + std::to_string(nul) +
                               " bytes); the module would take only the text before it",
                           param};
        }
        if (!values.emplace(*id, value).second) return Refusal{"parameter " + param + " given twice", param};
    }
    return std::nullopt;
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

// The words for a failure code that carries no message of its own.
// Why a file cannot be written in its directory now, as the system says it
// (a full disk, a directory that is gone or read-only); "" when a write there
// works.
std::string writeFault(const std::string &path) {
    const std::string dir = std::filesystem::path(path).parent_path().string();
    struct stat st{};
    if (stat(dir.c_str(), &st) != 0) return dir + ": " + strerror(errno);
    struct statvfs fs{};
    if (statvfs(dir.c_str(), &fs) == 0 && fs.f_bavail == 0) return dir + ": " + strerror(ENOSPC);
    const Fd probe(open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!probe) return errno == EOPNOTSUPP || errno == EISDIR ? "" : dir + ": " + strerror(errno);
    const char block[4096] = {};
    if (write(probe.get(), block, sizeof block) != static_cast<ssize_t>(sizeof block)) {
        return dir + ": " + strerror(errno);
    }
    return "";
}

std::string codeWords(int code, int instance, const std::string &confPath) {
    switch (code) {
        case -252:
            return "rule " + std::to_string(instance > 0 ? instance : kProtectedRule) +
                   " is protected: it cannot be deleted (only MaximumSize and Location can be changed)";
        case -251:
            return "the module could not read the stored rule from the database";
        case SL_ERR_FILE_OPEN: {
            if (confPath.empty()) return "the module could not write its configuration file";
            const std::string why = writeFault(confPath);
            return "the module could not write " + confPath + (why.empty() ? "" : " (" + why + ")") +
                   "; the daemon keeps the previous rules";
        }
        default:
            return "error code " + std::to_string(code);
    }
}

Json errorsJson(const Outcome &o, int instance, const std::string &confPath) {
    Json items = Json::array();
    for (const ErrorEntry &e : o.errors) {
        Json item = Json::object();
        if (!e.param.empty()) item["param"] = e.param;
        item["message"] = e.message.empty() ? codeWords(o.status, instance, confPath) : e.message;
        item["code"] = e.param.empty() ? o.status : e.code;
        items.push_back(item);
    }
    if (items.empty() && o.status != 0) {
        items.push_back({{"message", codeWords(o.status, instance, confPath)}, {"code", o.status}});
    }
    return items;
}

std::string readFile(const std::string &path, bool *found = nullptr) {
    std::ifstream in(path, std::ios::binary);
    if (found != nullptr) *found = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Which file a path names now: a file written whole (a new one renamed into
// place) is another.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileIdentity &o) const {
        return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileIdentity identityOf(const std::string &path) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// A value cut to width with an ellipsis, for a table.
std::string cut(const std::string &v, size_t width = 24) {
    if (v.size() <= width) return v;
    return v.substr(0, width - 3) + "...";
}

// A number stored as text that the module reads otherwise ("5515abc" is
// read as 5515): what it reads; nullopt for a text that says what it is.
std::optional<long> numberReadAs(uint16_t id, const std::string &text) {
    if (!isNumericParam(id)) return std::nullopt;
    const long n = sl::textNumber(text.c_str());
    if (text == std::to_string(n)) return std::nullopt;
    return n;
}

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
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace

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

std::string describeRejection(const Outcome &outcome, int instance, const std::string &confPath) {
    std::string line = "rule change rejected (status " + std::to_string(outcome.status) + ")";
    std::set<std::string> seen;
    for (const ErrorEntry &e : outcome.errors) {
        if (e.param.empty()) continue;
        std::string text = e.param + ": " + e.message + " (code " + std::to_string(e.code) + ")";
        // A refused word: the words that are accepted.
        if (const auto id = paramIdOf(e.param); id && !acceptedWordsOf(*id).empty()) {
            text += "; accepted: " + acceptedWordsOf(*id);
        }
        if (seen.insert(text).second) line += ": " + text;
    }
    if (seen.empty()) line += ": " + codeWords(outcome.headErrorCode != 0 ? outcome.headErrorCode : outcome.status, instance,
                                           confPath);
    return line;
}

bool isWholeNumber(const std::string &s) {
    const size_t from = !s.empty() && s[0] == '-' ? 1 : 0;
    return s.size() > from && s.find_first_not_of("0123456789", from) == std::string::npos;
}

std::vector<int> ruleBlocksIn(const std::string &confText) {
    // "#>>N>>": web blocks ("#>>N_C_web>>") are no rule's.
    std::vector<int> out;
    std::istringstream in(confText);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 6 || line.compare(0, 3, "#>>") != 0 || line.compare(line.size() - 2, 2, ">>") != 0) continue;
        const std::string n = line.substr(3, line.size() - 5);
        if (isWholeNumber(n)) out.push_back(atoi(n.c_str()));
    }
    return out;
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

Reply RequestHandler::answer(const Change &what, const Outcome &o, const DaemonVerdict &v, const std::string &note) {
    std::optional<DestinationState> destination;
    Json j{{"command", what.command}};
    Reply r;
    if (o.status != 0) {
        r = {kExitRefused, "", "slhost: " + describeRejection(o, what.instance, confPath_) + "\n", nullptr};
    } else {
        r.out = what.done + " (status 0)\n" + note;
        const bool noChannel = v.state == kNoVerdict;
        if (v.taken() || noChannel) {
            r.exitCode = kExitApplied;
            r.out += "daemon: " + v.words() + "\n";
            // What the daemon has reported on the changed rule's destination
            // by the time of its verdict.
            if (v.taken() && what.reportsDestination) {
                const std::optional<StoredRule> rule = store_.rule(what.instance);
                const auto states = rule ? destinationStates({*rule}) : std::map<int, DestinationState>{};
                const auto it = states.find(what.instance);
                if (it != states.end()) {
                    destination = it->second;
                    r.out += "destination " + it->second.destination + ": " + it->second.words() + "\n";
                    if (it->second.failing()) {
                        r.exitCode = kExitDestinationFailing;
                        r.err = "slhost: the daemon applied the change but reports rule " +
                                std::to_string(what.instance) + "'s destination " + it->second.destination + " " +
                                it->second.words() + "\n";
                    }
                }
            }
        } else {
            r.exitCode = kExitNotTaken;
            r.err = "slhost: the module wrote the file; the daemon did not take it: " + v.words() + "\n";
        }
    }
    j["exit"] = r.exitCode;
    j["status"] = o.status;
    if (what.instance > 0) j["instance"] = what.instance;
    if (o.status != 0) j["errors"] = errorsJson(o, what.instance, confPath_);
    if (o.status == 0) j["verdict"] = v.json();
    if (destination) j["destination"] = destination->json();
    r.json = std::move(j);
    return r;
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

Reply RequestHandler::startup(const Message &) {
    const FileIdentity before = identityOf(confPath_);
    if (watch_ != nullptr) watch_->mark();
    const Outcome o = session_.startup();
    const Change what{"init", 0, "startup"};
    if (o.status == SL_FAIL) {
        // Nothing done: no list head, so no file written and no daemon asked.
        Reply r = fail("startup failed: status " + std::to_string(o.status));
        r.json = {{"command", "init"}, {"exit", r.exitCode}, {"status", o.status}};
        return r;
    }
    // The database always holds rule 1, so a startup rewrites the file; one
    // that is still the old file was not written (a full disk, say), and the
    // daemon runs, or would start with, the previous rules.
    if (before.exists && identityOf(confPath_) == before) return keptOldFile(o);
    if (o.status == 0) return answer(what, o, verdictAfter(true));
    // The launcher's failure: the file is written, no daemon started.
    DaemonVerdict v;
    v.state = kNotRunning;
    v.reason = "the module could not start " + std::string(sl::kDaemonName) + " (status " + std::to_string(o.status) + ")";
    v.time = stockdaemon::nowIso8601();
    if (watch_ != nullptr) watch_->setLast(v);
    Reply r{kExitNotTaken, "", "slhost: startup: " + v.words() + "\n", nullptr};
    r.json = {{"command", "init"}, {"exit", r.exitCode}, {"status", o.status}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::keptOldFile(const Outcome &o) {
    const std::string why = writeFault(confPath_);
    const std::string kept = "the module did not rewrite " + confPath_ +
                             (why.empty() ? " (its log says why)" : " (" + why + ")");
    DaemonVerdict v;
    if (o.status == 0) {
        v = verdictAfter(true);
    } else {
        v.state = kNotRunning;
        v.reason = "the module could not start " + std::string(sl::kDaemonName) + " (status " +
                   std::to_string(o.status) + ")";
        v.time = stockdaemon::nowIso8601();
    }
    const std::string runs = v.taken() ? "the daemon runs the previous rules (" + v.words() + ")" : v.words();
    v.reason = kept + "; " + (v.taken() ? "the daemon runs the previous rules" : v.reason);
    if (watch_ != nullptr) watch_->setLast(v);
    systemLast_ = v;
    Reply r{kExitNotTaken, "", "slhost: startup: " + kept + "; " + runs + "\n", nullptr};
    Json error{{"message", kept}, {"file", confPath_}};
    if (!why.empty()) error["reason"] = why;
    r.json = {{"command", "init"}, {"exit", r.exitCode}, {"status", o.status},
              {"errors", Json::array({error})}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::stop(const Message &) {
    const Outcome o = session_.stop();
    DaemonVerdict v;
    v.state = kNotRunning;
    v.reason = "stopped by the stop request";
    v.time = stockdaemon::nowIso8601();
    if (watch_ != nullptr) watch_->setLast(v);
    systemLast_ = v;
    Reply r{o.status == 0 ? kExitApplied : kExitRefused, "stop: status " + std::to_string(o.status) + "\n", "",
            nullptr};
    r.json = {{"command", "stop"}, {"exit", r.exitCode}, {"status", o.status}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::change(const Change &what, ObjectList &objects, const std::function<void()> &apply,
                             const std::function<void()> &undo) {
    // Taken before the module runs: a database that cannot be written fails
    // here, and the module never writes a change that cannot be stored.
    Transaction tx(store_);
    if (watch_ != nullptr) watch_->mark();
    const Outcome o = session_.change(objects);
    if (o.status != 0) return answer(what, o, {});
    try {
        apply();
        tx.commit();
    } catch (const StoreError &e) {
        if (watch_ != nullptr) watch_->await();  // the reload of the change itself
        undo();
        const DaemonVerdict v = verdictAfter(true);
        Reply r = fail(std::string(e.what()) + "; the module's change was undone with the inverse request (daemon: " +
                           v.words() + ")",
                       what.command);
        return r;
    }
    return answer(what, o, verdictAfter(true));
}

Reply RequestHandler::add(const Message &args) {
    std::map<uint16_t, std::string> given;
    if (auto err = parseAssignments(args, 1, given)) return fail(err->message, "add", err->param);
    std::map<uint16_t, std::string> values;
    for (const RuleParam &p : ruleParams()) values[p.id] = defaultValueOf(p.id);
    for (const auto &[id, v] : given) values[id] = v;
    const int n = store_.lowestFreeInstance();
    ObjectList objects;
    objects.add(instancePath(n), OBJ_OP_ADD, inIdOrder(values));
    return change({"add", n, "added rule " + std::to_string(n), true}, objects, [&] { store_.putRule(n, values); },
                  [&] {
                      // The store never held the rule: the removal reads it from memory.
                      session_.overlay(n, values);
                      ObjectList inverse;
                      inverse.add(instancePath(n), OBJ_OP_DEL, {});
                      session_.change(inverse);
                      session_.clearOverlay();
                  });
}

Reply RequestHandler::set(const Message &args) {
    if (args.size() < 2) return fail("set needs a rule number", "set");
    const std::optional<long> n = number(args[1], 1, kMaxRule);
    if (!n) return fail("\"" + args[1].substr(0, 64) + "\" is not a rule number", "set");
    if (args.size() < 3) return fail("set needs at least one NAME=VALUE", "set");
    std::map<uint16_t, std::string> given;
    if (auto err = parseAssignments(args, 2, given)) return fail(err->message, "set", err->param);
    const int instance = static_cast<int>(*n);
    const std::optional<StoredRule> old = store_.rule(instance);
    if (!old) return fail("no rule " + std::to_string(instance), "set");
    const auto filter = given.find(kFilterTextId);
    if (filter != given.end() && filter->second.empty() && instance != kProtectedRule &&
        !valueIn(*old, kFilterTextId).empty()) {
        return clearFilter(instance, given);
    }
    const std::map<uint16_t, std::string> before = valuesOf(*old);
    ObjectList objects;
    objects.add(instancePath(instance), OBJ_OP_MODIFY, inIdOrder(given));
    // The module keeps a filter on an empty text; so does the store.
    std::map<uint16_t, std::string> stored = given;
    if (filter != given.end() && filter->second.empty()) stored.erase(kFilterTextId);
    return change({"set", instance, "changed rule " + std::to_string(instance), true}, objects,
                  [&] { store_.updateRule(instance, stored); },
                  [&] {
                      ObjectList inverse;
                      Params back;
                      for (const auto &[id, v] : before) {
                          if (instance != kProtectedRule || id == 6 || id == 14) back.emplace_back(id, v);
                      }
                      inverse.add(instancePath(instance), OBJ_OP_MODIFY, back);
                      session_.change(inverse);
                  });
}

// The module keeps a rule's filter on an empty text: clearing it takes the
// rule's removal and a new rule under the same number, two module requests
// in one transaction and one answer.
Reply RequestHandler::clearFilter(int instance, const std::map<uint16_t, std::string> &given) {
    Transaction tx(store_);
    const StoredRule old = *store_.rule(instance);
    std::map<uint16_t, std::string> values = valuesOf(old);
    for (const auto &[id, v] : given) values[id] = v;
    const Change what{"set", instance, "changed rule " + std::to_string(instance) + ", filter cleared", true};
    if (watch_ != nullptr) watch_->mark();
    ObjectList removal;
    removal.add(instancePath(instance), OBJ_OP_DEL, {});
    Outcome o = session_.change(removal);
    if (o.status != 0) return answer(what, o, {});
    if (watch_ != nullptr) watch_->await();
    ObjectList addition;
    addition.add(instancePath(instance), OBJ_OP_ADD, inIdOrder(values));
    if (watch_ != nullptr) watch_->mark();
    o = session_.change(addition);
    const auto restore = [&] {
        ObjectList back;
        back.add(instancePath(instance), OBJ_OP_ADD, inIdOrder(valuesOf(old)));
        session_.change(back);
    };
    if (o.status != 0) {
        // A value the module refused: the rule comes back as it was.
        if (watch_ != nullptr) watch_->mark();
        restore();
        verdictAfter(true);
        return answer(what, o, {});
    }
    try {
        store_.removeRule(instance);
        store_.putRule(instance, values);
        tx.commit();
    } catch (const StoreError &e) {
        if (watch_ != nullptr) watch_->await();
        session_.overlay(instance, values);
        ObjectList inverse;
        inverse.add(instancePath(instance), OBJ_OP_DEL, {});
        session_.change(inverse);
        session_.clearOverlay();
        restore();
        const DaemonVerdict v = verdictAfter(true);
        return fail(std::string(e.what()) + "; the module's change was undone with the inverse request (daemon: " +
                        v.words() + ")",
                    "set");
    }
    return answer(what, o, verdictAfter(true));
}

Reply RequestHandler::del(const Message &args) {
    if (args.size() != 2) return fail("del needs one rule number", "del");
    const std::optional<long> n = number(args[1], 1, kMaxRule);
    if (!n) return fail("\"" + args[1].substr(0, 64) + "\" is not a rule number", "del");
    const int instance = static_cast<int>(*n);
    const std::optional<StoredRule> old = store_.rule(instance);
    if (!old) return fail("no rule " + std::to_string(instance), "del");
    ObjectList objects;
    objects.add(instancePath(instance), OBJ_OP_DEL, {});
    return change({"del", instance, "deleted rule " + std::to_string(instance)}, objects,
                  [&] { store_.removeRule(instance); },
                  [&] {
                      ObjectList inverse;
                      inverse.add(instancePath(instance), OBJ_OP_ADD, inIdOrder(valuesOf(*old)));
                      session_.change(inverse);
                  });
}

Reply listReply(const std::vector<StoredRule> &rules, bool json, const std::map<int, DestinationState> &states) {
    if (json) {
        Json items = Json::array();
        for (const StoredRule &r : rules) {
            Json o{{"instance", r.instance}};
            for (const RuleParam &p : ruleParams()) o[p.name] = valueIn(r, p.id);
            Json readAs = Json::object();
            for (const RuleParam &p : ruleParams()) {
                if (const auto n = numberReadAs(p.id, valueIn(r, p.id))) readAs[p.name] = *n;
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
    if (!states.empty()) rows[0].push_back("Daemon");
    std::string notes;
    for (const StoredRule &r : rules) {
        const std::string dest = valueIn(r, kDestinationId);
        std::string details;
        for (const RuleParam &p : ruleParams()) {
            if (p.id == kDestinationId || p.id == 8 || p.id == 12) continue;
            if (!usedByDestination(p.id, dest)) continue;
            const std::string v = valueIn(r, p.id);
            if (v.empty()) continue;  // no filter, or a value the rule does not hold
            // One rule, one line, whatever the value holds.
            details += (details.empty() ? "" : " ") + std::string(p.name) + "=" + cut(terminalSafe(v, Newlines::kEscape));
            if (const auto n = numberReadAs(p.id, v)) details += " (read as " + std::to_string(*n) + ")";
        }
        rows.push_back({std::to_string(r.instance), dest, valueIn(r, 8), valueIn(r, 12), details});
        const auto state = states.find(r.instance);
        if (state == states.end()) continue;
        rows.back().push_back(state->second.state == kUnused ? "not yet used" : state->second.state);
        if (state->second.failing()) {
            notes += "rule " + std::to_string(r.instance) + ": " + state->second.destination + " " +
                     state->second.words() + "\n";
        }
    }
    return ok(table(rows) + notes);
}

Reply RequestHandler::list(const Message &args) {
    try {
        const std::vector<StoredRule> rules = store_.rules();
        return listReply(rules, args.size() > 1 && args[1] == "--json", destinationStates(rules));
    } catch (const StoreError &e) {
        // Nothing was asked to change: the fault alone, by its name.
        return fail(std::string("cannot read the rules: ") + e.what() + " (status tells the rest)");
    }
}

Reply RequestHandler::show(const Message &) {
    bool found = false;
    const std::string text = readFile(confPath_, &found);
    if (!found) return fail("no configuration file " + confPath_ + " (send init first)");
    return ok(text);
}

namespace {

// What the status tells, gathered once for the text and the JSON.
struct StatusFacts {
    std::vector<int> stored;
    std::string dbFault;  // why the database cannot be read now; "" when it can
    std::string procFault;  // why the processes cannot be listed now (the descriptor limit, say)
    bool confFound = false;
    std::vector<int> missing;  // rules with no block in the file
    std::vector<int> extra;    // blocks with no rule
    std::vector<long> pids;
    DaemonVerdict last;
    std::vector<LiveViewInfo> views;
    std::map<int, DestinationState> destinations;
};

template <typename Numbers>
std::vector<std::string> texts(const Numbers &v) {
    std::vector<std::string> items;
    for (auto n : v) items.push_back(std::to_string(n));
    return items;
}

template <typename Numbers>
std::string joined(const Numbers &v) {
    std::string s;
    for (const std::string &item : texts(v)) s += (s.empty() ? "" : ", ") + item;
    return s;
}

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
                   {"name", sl::kModuleName},
                   {"serves", sl::kServedObject},
                   {"notify", SL_NOTIFY_WEB_LOG},
                   {"entry", service.entryName},
                   {"architecture", service.moduleArchitecture}};
    o["database"] = {{"path", service.dbPath}, {"rules", f.stored}};
    if (!f.dbFault.empty()) o["database"]["fault"] = f.dbFault;
    o["daemon"] = {{"running", f.procFault.empty() ? Json(!f.pids.empty()) : Json()},
                   {"pids", f.pids},
                   {"pid_namespace", service.sandboxed ? "sandbox" : "host"},
                   {"verdict", f.last.json()}};
    if (!f.procFault.empty()) o["daemon"]["fault"] = f.procFault;
    o["file"] = {{"path", confPath},
                 {"exists", f.confFound},
                 {"agrees", f.dbFault.empty() ? Json(f.confFound && f.missing.empty() && f.extra.empty()) : Json()},
                 {"missing", f.missing},
                 {"extra", f.extra}};
    Json destinations = Json::array();
    for (const auto &[rule, state] : f.destinations) {
        Json item{{"rule", rule}};
        item.update(state.json());
        destinations.push_back(std::move(item));
    }
    o["destinations"] = std::move(destinations);
    o["live_views"] = std::move(views);
    if (!service.webAddress.empty()) o["web"] = service.webAddress;
    return o;
}

std::string statusText(const StatusFacts &f, const ServiceFacts &service, const std::string &confPath) {
    std::string out;
    out += "service: pid " + std::to_string(service.pid) + ", socket " + service.socketPath + "\n";
    out += "module: " + service.modulePath + " (descriptor " + sl::kModuleName + ": serves " + sl::kServedObject +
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
    out += "last verdict: " + (f.last.time.empty() ? "" : f.last.time + " ") + f.last.words() + "\n";
    if (!f.confFound) {
        out += "file: " + confPath + " does not exist (init writes it)\n";
    } else if (!f.dbFault.empty()) {
        out += "file: " + confPath + " exists; whether it agrees with the database is unknown while the database cannot be read\n";
    } else if (f.missing.empty() && f.extra.empty()) {
        out += "file: " + confPath + " agrees with the database\n";
    } else {
        out += "file: " + confPath + " disagrees with the database:";
        if (!f.missing.empty()) out += " rules missing from the file: " + joined(f.missing) + ";";
        if (!f.extra.empty()) out += " blocks with no rule: " + joined(f.extra) + ";";
        out += "\n";
    }
    if (!f.destinations.empty()) out += "destinations:\n";
    for (const auto &[rule, state] : f.destinations) {
        out += "  rule " + std::to_string(rule) + " " + (state.destination.empty() ? "-" : state.destination) + ": " +
               state.words() + "\n";
    }
    out += "live views:";
    if (f.views.empty()) out += " none";
    for (const LiveViewInfo &v : f.views) {
        out += "\n  rule " + std::to_string(v.rule) + " connection " + std::to_string(v.connection) + " (" + v.socket + ")";
    }
    out += "\nweb page: " + (service.webAddress.empty() ? std::string("none") : service.webAddress) + "\n";
    return out;
}

}  // namespace

Reply RequestHandler::status(const Message &args) {
    StatusFacts f;
    // The one command that must answer whatever is broken: a database that
    // cannot be read is a fact among the others.
    try {
        f.stored = store_.instances();
    } catch (const StoreError &e) {
        f.dbFault = e.what();
    }
    const std::vector<int> blocks = ruleBlocksIn(readFile(confPath_, &f.confFound));
    for (int n : f.stored) {
        if (std::find(blocks.begin(), blocks.end(), n) == blocks.end()) f.missing.push_back(n);
    }
    for (int n : blocks) {
        if (f.dbFault.empty() && std::find(f.stored.begin(), f.stored.end(), n) == f.stored.end()) {
            f.extra.push_back(n);
        }
    }
    for (const ProcessInfo &p : processesNamed(sl::kDaemonName, "/proc", &f.procFault)) f.pids.push_back(p.pid);
    f.last = watch_ != nullptr ? watch_->last() : systemLast_;
    if (f.dbFault.empty()) {
        try {
            f.destinations = destinationStates(store_.rules());
        } catch (const StoreError &e) {
            f.dbFault = e.what();
        }
    }
    if (facts_.liveViews) f.views = facts_.liveViews();
    const bool json = args.size() > 1 && args[1] == "--json";
    if (!json) return ok(statusText(f, facts_, confPath_));
    return ok("", statusJson(f, facts_, confPath_));
}

Reply RequestHandler::daemonLog(const Message &args) {
    long lines = 20;
    if (args.size() > 1) {
        const std::optional<long> n = number(args[1], 1, 100000);
        if (!n) return fail("daemon-log: \"" + args[1].substr(0, 64) + "\" is not a number of lines above 0");
        lines = *n;
    }
    if (facts_.daemonLog.empty()) return fail("no record of the daemon's messages here (--system)");
    bool found = false;
    const std::string text = readFile(facts_.daemonLog, &found);
    if (!found) return ok("the daemon has said nothing yet (" + facts_.daemonLog + ")\n");
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (long n = 0; n < lines && at != std::string::npos && at > 0; ++n) at = text.rfind('\n', at - 1);
    return ok(text.substr(at == std::string::npos || at == 0 ? 0 : at + 1));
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
