#include "web/page_routes.h"

#include <string>

#include "rule_params.h"
#include "web/web_assets.h"

namespace slhost::web {

namespace {

Handling now(Answer a) { return {std::move(a), nullptr, nullptr}; }

// A change's form as the service's request: "command" (add, set, del or
// init), "rule" for set and del, and the rule's values; empty, with the
// reason in refusal, when the service could not take it as it came: each
// other key must be a parameter's name, and a value is passed on whole.
Message changeRequest(const Fields &fields, std::string *refusal) {
    const std::string command = field(fields, "command");
    const bool onRule = command == "set" || command == "del";
    *refusal = "a change names its command (add, set, del, init) and, for set and del, its rule";
    if (!onRule && command != "add" && command != "init") return {};
    Message request{command};
    if (onRule) {
        const std::string rule = field(fields, "rule");
        if (!ruleNumberOf(rule)) return {};
        request.push_back(rule);
    }
    if (command == "init" || command == "del") return request;
    for (const auto &[name, value] : fields) {
        if (name == "command" || name == "rule") continue;
        // The service splits "name=value" at its first "=": a key holding
        // one would give another parameter another value.
        if (name.find('\0') != std::string::npos || !paramIdOf(name)) {
            *refusal = "no parameter named \"" + name.substr(0, 64) + "\"";
            return {};
        }
        if (value.find('\0') != std::string::npos) {
            *refusal = name + ": a value cannot hold a NUL byte";
            return {};
        }
        request.push_back(name + "=" + value);
    }
    return request;
}

Handling changeHandling(const std::function<const PageApi *()> &api, const Fields &fields) {
    std::string refusal;
    const Message request = changeRequest(fields, &refusal);
    if (request.empty()) return now(errorAnswer(refusal, 400));
    return now(api()->change(request));
}

}  // namespace

std::vector<Route> pageRoutes(const PageHandlers &h) {
    const auto api = h.api;
    std::vector<Route> routes{
        {"GET", "/", Run::kAtOnce, h.page},
        {"GET", "/api/session", Run::kAtOnce, [api](const Call &) { return now(api()->session()); }},
        {"GET", "/api/events", Run::kAtOnce, h.changeStream},
        {"GET", "/api/rules", Run::kOnWorker, [api](const Call &) { return now(api()->rules()); }},
        {"POST", "/api/change", Run::kOnWorker, [api](const Call &c) { return changeHandling(api, c.fields); }},
        {"GET", "/api/config", Run::kOnWorker, [api](const Call &) { return now(api()->config()); }},
        {"GET", "/api/status", Run::kOnWorker, [api](const Call &) { return now(api()->status()); }},
        {"GET", "/api/drift", Run::kOnWorker, [api](const Call &) { return now(api()->drift()); }},
        {"GET", "/api/counters", Run::kOnWorker, [api](const Call &) { return now(api()->counters()); }},
        {"POST", "/api/views", Run::kOnWorker, [api](const Call &c) { return now(api()->openView(c.fields)); }},
        {"POST", "/api/rules/{n}/test", Run::kOnWorker,
         [api](const Call &c) { return now(api()->probe(*ruleNumberOf(c.param))); }},
        // The level floor comes in the address, read at once; the lines on a worker.
        {"GET", "/api/rules/{n}/history", Run::kAtOnce,
         [api](const Call &c) {
             const int n = *ruleNumberOf(c.param);
             const std::string floor = c.request != nullptr ? c.request->query("floor").value_or("") : "";
             return Handling{{}, [api, n, floor] { return api()->history(n, floor); }, nullptr};
         }},
        {"GET", "/api/views/{id}/events", Run::kAtOnce, h.liveStream},
        {"GET", "/api/views/{id}", Run::kAtOnce, [api](const Call &c) { return now(api()->viewState(c.param)); }},
        {"POST", "/api/views/{id}", Run::kAtOnce,
         [api](const Call &c) { return now(api()->steerView(c.param, c.fields)); }},
        {"DELETE", "/api/views/{id}", Run::kOnWorker,
         [api](const Call &c) { return now(api()->closeView(c.param)); }},
    };
    // The page's other files beside it by their names: its style and its modules.
    for (const Asset &a : assets()) {
        const std::string name = a.name;
        if (name == "index.html") continue;
        routes.push_back({"GET", "/" + name, Run::kAtOnce, [name](const Call &) { return now(assetAnswer(name)); }});
    }
    return routes;
}

}  // namespace slhost::web
