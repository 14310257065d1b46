// The page's calls as a table: one row per call, with its method, its path
// (a part "{n}" is a rule number, "{id}" a live view's id), whether it runs
// at once or waits for the service on a worker, and its handler.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "web/answer.h"
#include "web/http_server.h"

namespace slhost::web {

// A request as a handler sees it.
struct Call {
    const HttpRequest *request = nullptr;  // at once and streams only: gone by the time a worker runs
    std::string param;                     // the path's "{n}" or "{id}"
    Fields fields;                         // the form in the body
};

enum class Run { kAtOnce, kOnWorker };

struct Route {
    const char *method;   // "GET" takes HEAD too
    std::string pattern;  // "/api/rules/{n}/test"
    Run run;
    std::function<Handling(const Call &)> handle;
};

// The row the method and path take, with the path's parameter; null: none.
const Route *findRoute(const std::vector<Route> &routes, const std::string &method, const std::string &path,
                       std::string *param);
// The request as its row handles it; a path no row takes is not found.
Handling routed(const std::vector<Route> &routes, const HttpRequest &request);

// "a=1&b=%20" -> {{"a", "1"}, {"b", " "}}
Fields formFields(const std::string &body);
// The field's value; "" when the form lacks it.
std::string field(const Fields &fields, const std::string &name);

// A file built into slhost, by name ("index.html"); not found when missing.
Answer assetAnswer(const std::string &name);

}  // namespace slhost::web
