// The requests that change the rules or run the daemon: init, stop, add,
// set, del; each module request and the store's change in one transaction,
// undone with the inverse request when the store cannot keep it.
#include <sys/stat.h>

#include "request_parts.h"
#include "rule_params.h"

namespace slhost {

namespace {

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

}  // namespace

Reply RequestHandler::answer(const Change &what, const Outcome &o, const DaemonVerdict &v, const std::string &note) {
    std::optional<DestinationState> destination;
    Json j{{"command", what.command}};
    Reply r;
    if (o.status != 0) {
        r = {kExitRefused, "", describeRejection(o, what.instance, confPath_) + "\n", nullptr};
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
                    r.out += "destination " + it->second.place() + ": " + it->second.words() + "\n";
                    if (it->second.failing()) {
                        r.exitCode = kExitDestinationFailing;
                        r.err = "the daemon applied the change but reports rule " +
                                std::to_string(what.instance) + "'s destination " + it->second.place() + " " +
                                it->second.words() + "\n";
                    }
                }
            }
        } else {
            r.exitCode = kExitNotTaken;
            r.err = "the module wrote the file; the daemon did not take it: " + v.words() + "\n";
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

Reply RequestHandler::startup(const Request &) {
    const FileIdentity before = identityOf(confPath_);
    watch_.mark();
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
    if (o.status == 0) return answer(what, o, watch_.await());
    // The launcher's failure: the file is written, no daemon started.
    DaemonVerdict v;
    v.state = kNotRunning;
    v.reason = "the module could not start " + std::string(slhost::kDaemonName) + " (status " + std::to_string(o.status) + ")";
    v.time = stockdaemon::nowIso8601();
    watch_.setLast(v);
    Reply r{kExitNotTaken, "", "startup: " + v.words() + "\n", nullptr};
    r.json = {{"command", "init"}, {"exit", r.exitCode}, {"status", o.status}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::keptOldFile(const Outcome &o) {
    const std::string why = writeFault(confPath_);
    const std::string kept = "the module did not rewrite " + confPath_ +
                             (why.empty() ? " (its log says why)" : " (" + why + ")");
    DaemonVerdict v;
    if (o.status == 0) {
        v = watch_.await();
    } else if (watch_.daemonRuns() == std::optional<bool>(true)) {
        // The module could not start one, as one runs already: on the old file.
        v.state = kPreviousRules;
        v.time = stockdaemon::nowIso8601();
    } else {
        v.state = kNotRunning;
        v.reason = "the module could not start " + std::string(slhost::kDaemonName) + " (status " +
                   std::to_string(o.status) + ")";
        v.time = stockdaemon::nowIso8601();
    }
    const bool previous = v.taken() || v.state == kPreviousRules;
    const std::string runs = v.taken()                    ? "the daemon runs the previous rules (" + v.words() + ")"
                             : v.state == kPreviousRules ? "the daemon runs the previous rules (module status " +
                                                               std::to_string(o.status) + ")"
                                                         : v.words();
    v.reason = kept + "; " + (previous ? "the daemon runs the previous rules" : v.reason);
    watch_.setLast(v);
    Reply r{kExitNotTaken, "", "startup: " + kept + "; " + runs + "\n", nullptr};
    Json error{{"message", kept}, {"file", confPath_}};
    if (!why.empty()) error["reason"] = why;
    r.json = {{"command", "init"}, {"exit", r.exitCode}, {"status", o.status},
              {"errors", Json::array({error})}, {"verdict", v.json()}};
    return r;
}

Reply RequestHandler::stop(const Request &) {
    const Outcome o = session_.stop();
    DaemonVerdict v;
    v.state = kNotRunning;
    v.reason = "stopped by the stop request";
    v.time = stockdaemon::nowIso8601();
    watch_.setLast(v);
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
    watch_.mark();
    const Outcome o = session_.change(objects);
    if (o.status != 0) return answer(what, o, {});
    try {
        apply();
        tx.commit();
    } catch (const StoreError &e) {
        watch_.await();  // the reload of the change itself
        undo();
        const DaemonVerdict v = watch_.await();
        Reply r = fail(std::string(e.what()) + "; the module's change was undone with the inverse request (daemon: " +
                           v.words() + ")",
                       what.command);
        return r;
    }
    return answer(what, o, watch_.await());
}

Reply RequestHandler::add(const Request &request) {
    std::map<uint16_t, std::string> values;
    for (const RuleParam &p : ruleParams()) values[p.id] = defaultValueOf(p.id);
    for (const auto &[id, v] : request.assignments) values[id] = v;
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

Reply RequestHandler::set(const Request &request) {
    const std::map<uint16_t, std::string> &given = request.assignments;
    const int instance = request.rule;
    const std::optional<StoredRule> &old = request.stored;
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
                          if (instance != kProtectedRule || protectedRuleChanges(id)) back.emplace_back(id, v);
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
    watch_.mark();
    ObjectList removal;
    removal.add(instancePath(instance), OBJ_OP_DEL, {});
    Outcome o = session_.change(removal);
    if (o.status != 0) return answer(what, o, {});
    watch_.await();
    ObjectList addition;
    addition.add(instancePath(instance), OBJ_OP_ADD, inIdOrder(values));
    watch_.mark();
    o = session_.change(addition);
    const auto restore = [&] {
        ObjectList back;
        back.add(instancePath(instance), OBJ_OP_ADD, inIdOrder(valuesOf(old)));
        session_.change(back);
    };
    if (o.status != 0) {
        // A value the module refused: the rule comes back as it was.
        watch_.mark();
        restore();
        watch_.await();
        return answer(what, o, {});
    }
    try {
        store_.removeRule(instance);
        store_.putRule(instance, values);
        tx.commit();
    } catch (const StoreError &e) {
        watch_.await();
        session_.overlay(instance, values);
        ObjectList inverse;
        inverse.add(instancePath(instance), OBJ_OP_DEL, {});
        session_.change(inverse);
        session_.clearOverlay();
        restore();
        const DaemonVerdict v = watch_.await();
        return fail(std::string(e.what()) + "; the module's change was undone with the inverse request (daemon: " +
                        v.words() + ")",
                    "set");
    }
    return answer(what, o, watch_.await());
}

Reply RequestHandler::del(const Request &request) {
    const int instance = request.rule;
    const std::optional<StoredRule> &old = request.stored;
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

}  // namespace slhost
