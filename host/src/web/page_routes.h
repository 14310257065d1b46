// The page's calls, one row each: what the page's address, its files and
// each API path run, and whether at once or on a worker.
#pragma once

#include <functional>
#include <vector>

#include "web/page_api.h"
#include "web/routes.h"

namespace slhost::web {

struct PageHandlers {
    std::function<const PageApi *()> api;  // null until the server is bound
    std::function<Handling(const Call &)> page;          // "/": the page, or the token into the cookie
    std::function<Handling(const Call &)> liveStream;    // a live view's event stream
    std::function<Handling(const Call &)> changeStream;  // the rules-changed stream
};

std::vector<Route> pageRoutes(const PageHandlers &h);

}  // namespace slhost::web
