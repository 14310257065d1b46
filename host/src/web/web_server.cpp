/*
 * Joins the page's parts behind one facade and decides for each request who may make it and what
 * answers it. The constructor builds the route table and the HTTP server's callbacks; bind() then
 * makes the token, takes the port and builds the hub, policy and page API that those callbacks
 * use. So bind() must have returned true before serve() or url() is called. admit() judges a
 * request by its head, and handle() sends it through the routes. stop() ends the HTTP server
 * before it drops what the handlers use.
 */
#include "web/web_server.h"

#include <cstdlib>

#include "rule_params.h"
#include "web/access.h"
#include "web/event_stream.h"
#include "web/http_server.h"
#include "web/page_api.h"
#include "web/page_routes.h"

namespace slhost::web {

namespace {

// Wraps an answer that is complete at once; the last member, null here, is where the stream
// handlers put their body.
Handling now(Answer a) { return {std::move(a), nullptr, nullptr}; }

}  // namespace

// The order of the fields matters: options comes before changeStreams, which is built from it, and
// http comes last, so it is destroyed before everything its callbacks reach.
struct WebServer::Impl {
    explicit Impl(WebOptions o);

    WebOptions options;
    std::unique_ptr<AccessPolicy> policy;
    std::unique_ptr<LiveHub> hub;
    std::unique_ptr<PageApi> pageApi;
    mutable ChangeStreams changeStreams;
    std::vector<Route> routes;
    HttpServer http;

    Admission admit(const HttpRequest &r) const;
    Handling handle(const HttpRequest &r) const;
    Handling page(const Call &c) const;
    Handling liveStream(const Call &c) const;
    Handling changeStream() const;
    std::vector<Route> table();
};

WebServer::Impl::Impl(WebOptions o)
    : options(std::move(o)), changeStreams(options.changes, options.maxChangeStreams), routes(table()),
      http({options.workers, options.maxConnections, options.headDeadline, kStreamProbe,
            [this](const HttpRequest &r) { return admit(r); }, [this](const HttpRequest &r) { return handle(r); },
            [this] {
                // hub is null until bind() has succeeded and again after stop().
                if (hub) hub->stop();  // the views end, and their streams get the end
            }}) {}

std::vector<Route> WebServer::Impl::table() {
    // The table is built in the constructor, when pageApi is still null, so the routes get a
    // lambda that looks it up at each call, not the pointer itself.
    return pageRoutes({[this]() -> const PageApi * { return pageApi.get(); }, [this](const Call &c) { return page(c); },
                       [this](const Call &c) { return liveStream(c); },
                       [this](const Call &) { return changeStream(); }});
}

// The head is whole: who asks, and may they.
Admission WebServer::Impl::admit(const HttpRequest &r) const {
    AccessRequest a;
    a.method = r.method();
    a.host = r.header("Host");
    a.cookie = r.header("Cookie");
    a.headerToken = r.header(kTokenHeader);
    a.origin = r.header("Origin");
    a.pageAddress = r.path() == "/" && r.method() == "GET";
    // A token in the query counts for GET / alone; on another path or method it is left out of the
    // check.
    a.queryToken = a.pageAddress ? r.query("token").value_or("") : "";
    const AccessVerdict v = policy->check(a);
    Admission out;
    // A connection that has shown the token is the owner's: the cap never drops it.
    out.owner = sameSecret(cookieValue(a.cookie, kTokenCookie), policy->token()) ||
                (a.pageAddress && sameSecret(a.queryToken, policy->token()));
    // Status 0 means admitted; any other status becomes the refusal's HTTP status, with the
    // policy's message as its text.
    if (v.status != 0) out.refusal = Answer{static_cast<unsigned>(v.status), kTextType, v.message + "\n", {}};
    return out;
}

Handling WebServer::Impl::handle(const HttpRequest &r) const {
    // While the server ends, paths under /api/ get 503; other paths are still routed.
    if (r.path().rfind("/api/", 0) == 0 && http.ending()) return now(errorAnswer("the service is ending", 503));
    return routed(routes, r);
}

Handling WebServer::Impl::page(const Call &c) const {
    // The presence of a token is enough here; its value is compared in admit().
    if (!c.request->query("token")) return now(assetAnswer("index.html"));
    // The token goes into the cookie and out of the address bar.
    Answer a{303, kTextType, "", {}};
    // The browser follows the 303 to / without the query, which lands in the branch above.
    // HttpOnly keeps the cookie from the page's scripts, and SameSite=Strict keeps it off requests
    // that other sites start.
    a.headers = {{"Location", "/"},
                 {"Set-Cookie", std::string(kTokenCookie) + "=" + policy->token() + "; Path=/; HttpOnly; SameSite=Strict"}};
    return now(a);
}

Handling WebServer::Impl::liveStream(const Call &c) const {
    // A reconnect says where it was (Last-Event-ID); a page that takes the
    // view up again after a reload asks for what came after an id ("after").
    std::string last = c.request->header("Last-Event-ID");
    const char *what = "Last-Event-ID";
    if (last.empty()) {
        // The header wins over the query; with neither, last stays empty.
        last = c.request->query("after").value_or("");
        what = "after";
    }
    Answer refusal;
    auto body = openLiveStream(*hub, c.param, last, what, &refusal);
    return {refusal, nullptr, std::move(body)};
}

Handling WebServer::Impl::changeStream() const {
    Answer refusal;
    auto body = changeStreams.open(&refusal);
    return {refusal, nullptr, std::move(body)};
}

// ---- the facade ------------------------------------------------------------

WebServer::WebServer(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() { stop(); }

bool WebServer::bind(std::string *error) {
    Impl &m = *impl_;
    const std::string token = makeToken();
    // Checked before the port is taken, so this failure leaves nothing bound.
    if (token.empty()) {
        *error = "no random token for the page";
        return false;
    }
    const std::string &host = m.options.address.host;
    Listening failure;
    if (!m.http.bind(host, m.options.address.port, &failure)) {
        *error = failure.notAnAddress ? "--http: " + failure.error : failure.error;
        if (failure.portTaken) *error += " (another program holds the port; choose another with --http)";
        return false;
    }
    PageApiOptions api{m.options.ask, m.options.askTogether, m.options.changes,
                       m.options.levels,
                       m.options.controlSocket, m.options.ctlPath, m.options.daemonLog, token};
    // The hub comes before the page API, which is built on a reference to it.
    m.hub = std::make_unique<LiveHub>(m.options.openFeed, m.options.live);
    // The host list needs the port from http, so the policy can be built only after the bind
    // above.
    m.policy = std::make_unique<AccessPolicy>(token, pageHosts(host, m.http.port(), machineAddresses(), m.options.names));
    m.pageApi = std::make_unique<PageApi>(std::move(api), *m.hub);
    return true;
}

void WebServer::serve() { impl_->http.serve(); }

void WebServer::stop() {
    Impl &m = *impl_;
    // Handlers use pageApi and hub through plain pointers and references, so the server stops
    // first; pageApi goes before the hub it refers to. The policy stays, so url() still works
    // afterwards.
    m.http.stop();
    m.pageApi.reset();
    m.hub.reset();
}

std::string WebServer::url() const {
    return "http://" + impl_->policy->bound() + "/?token=" + impl_->policy->token();
}

int WebServer::port() const { return impl_->http.port(); }

}  // namespace slhost::web
