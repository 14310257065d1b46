#include "web/page_routes.h"

#include <string>

#include "rule_params.h"
#include "web/web_assets.h"

namespace slhost::web {

namespace {

Handling now(Answer a) { return {std::move(a), nullptr, nullptr}; }

Message withFields(Message request, const Fields &fields) {
    for (const auto &[name, value] : fields) request.push_back(name + "=" + value);
    return request;
}

}  // namespace

std::vector<Route> pageRoutes(const PageHandlers &h) {
    const auto api = h.api;
    std::vector<Route> routes{
        {"GET", "/", Run::kAtOnce, h.page},
        {"GET", "/api/session", Run::kAtOnce, [api](const Call &) { return now(api()->session()); }},
        {"GET", "/api/events", Run::kAtOnce, h.changeStream},
        {"GET", "/api/rules", Run::kOnWorker, [api](const Call &) { return now(api()->rules()); }},
        {"POST", "/api/rules", Run::kOnWorker,
         [api](const Call &c) { return now(api()->change(withFields({"add"}, c.fields))); }},
        {"POST", "/api/init", Run::kOnWorker, [api](const Call &) { return now(api()->change({"init"})); }},
        {"GET", "/api/config", Run::kOnWorker, [api](const Call &) { return now(api()->config()); }},
        {"GET", "/api/status", Run::kOnWorker, [api](const Call &) { return now(api()->status()); }},
        {"GET", "/api/counters", Run::kOnWorker, [api](const Call &) { return now(api()->counters()); }},
        {"POST", "/api/views", Run::kOnWorker, [api](const Call &c) { return now(api()->openView(c.fields)); }},
        {"PUT", "/api/rules/{n}", Run::kOnWorker,
         [api](const Call &c) { return now(api()->change(withFields({"set", c.param}, c.fields))); }},
        {"DELETE", "/api/rules/{n}", Run::kOnWorker,
         [api](const Call &c) { return now(api()->change({"del", c.param})); }},
        {"POST", "/api/rules/{n}/test", Run::kOnWorker,
         [api](const Call &c) { return now(api()->probe(*ruleNumberOf(c.param))); }},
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
