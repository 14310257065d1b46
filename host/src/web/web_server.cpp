/*
 * Serves the page and its JSON interface over HTTP from one server loop, a pool of workers and a
 * ticker thread. A request is checked when its head arrives, gathered until its body is whole,
 * then routed: quick answers are queued on the loop, while those that wait for the service suspend
 * the connection until a worker resumes it with the answer. Event streams stay open and rest
 * suspended until a watcher, the ticker or stop wakes them. bind must succeed before serve, and
 * stop lets workers and streams finish before it ends the loop.
 */
#include "web/web_server.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "ctl_answer.h"
#include "json.h"
#include "rule_params.h"
#include "unique_fd.h"
#include "web/access.h"
#include "web/daemon_counters.h"
#include "web/page_view.h"
#include "web/rule_probe.h"
#include "web/rules_reader.h"
#include "web/web_assets.h"

namespace slhost::web {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Measured from the last heartbeat, so neither events nor the probes below put it off.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// Between heartbeats a stream writes an empty comment this often: a write is
// how a server learns that the page has gone.
constexpr auto kProbe = std::chrono::seconds(1);
// The ticker's step: a late head is noticed up to about a quarter of a second after its deadline.
constexpr auto kTick = std::chrono::milliseconds(250);
// 1,048,576 bytes. A body of exactly this size still passes; one byte more is answered with 413.
constexpr size_t kMaxBody = 1u << 20;
constexpr unsigned kIdleSeconds = 10;  // a connection that neither sends nor takes

// Without 'unsafe-inline' the browser refuses inline scripts and styles, so the page's code and
// style have to come from files on this server. Data URLs are admitted for images alone.
constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Texts from the data model and the log hold any bytes: invalid UTF-8 goes
// out as U+FFFD.
std::string dumped(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Decodes one name or value: "a+b%2Fc" becomes "a b/c". A percent sign without two hex digits
// behind it is kept as it stands, so "50%" comes through unchanged and stoi is given nothing it
// would throw on.
std::string urlDecode(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A form body (application/x-www-form-urlencoded), in the order given.
Fields formFields(const std::string &body) {
    // Splitting comes before decoding, so an encoded & or = stays inside its value. "a=1&&b" gives
    // a with "1" and b with an empty value; the empty piece between them is skipped.
    Fields fields;
    size_t pos = 0;
    while (pos <= body.size() && !body.empty()) {
        const size_t amp = body.find('&', pos);
        const std::string pair = body.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        // Only the first = divides the pair: "x=a=b" is x with the value "a=b".
        const size_t eq = pair.find('=');
        if (!pair.empty()) {
            fields.emplace_back(urlDecode(pair.substr(0, eq)),
                                eq == std::string::npos ? "" : urlDecode(pair.substr(eq + 1)));
        }
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return fields;
}

// The first of several fields with the same name wins, and a missing field reads the same as an
// empty one.
std::string field(const Fields &fields, const std::string &name) {
    for (const auto &f : fields) {
        if (f.first == name) return f.second;
    }
    return "";
}

// Trailing newlines and spaces go first, then one leading "slhost: ", which leaves the bare
// sentence for the page.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    return text;
}

// The service's JSON answer (reply.h), as this file's JSON type.
json parsedReply(const slhost::Json &value) {
    // Null stands both for no answer and for text that does not parse, so callers have one value
    // to test.
    if (value.is_null()) return nullptr;
    json j = json::parse(slhost::jsonText(value), nullptr, false);
    return j.is_discarded() ? json(nullptr) : j;
}

// The level keywords of the loaded module, least severe first.
std::vector<std::string> moduleLevels(const std::string &modulePath) {
    std::vector<std::string> levels;
    // RTLD_NOLOAD yields a handle only for a module this process has loaded already; otherwise the
    // list stays empty. The handle is a reference of its own, which dlclose gives back once the
    // keywords have been copied.
    void *handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return levels;
    const auto *table = static_cast<const char *const *>(dlsym(handle, "log_level"));
    for (size_t i = 0; table != nullptr && i < size_t{SL_LEVEL_COUNT}; ++i) levels.push_back(table[i]);
    dlclose(handle);
    return levels;
}

// Seven digits at most, so the std::stoi calls that follow stay within int: 9999999 is the
// largest.
bool isNumber(const std::string &s) {
    return !s.empty() && s.size() <= 7 && s.find_first_not_of("0123456789") == std::string::npos;
}

// Lower-case hex digits and dashes, up to 40 characters; route takes an id of another shape no
// further.
bool isViewId(const std::string &s) {
    return !s.empty() && s.size() <= 40 && s.find_first_not_of("0123456789abcdef-") == std::string::npos;
}

// "/api/rules/7/test" -> {"api", "rules", "7", "test"}
std::vector<std::string> pathParts(const std::string &path) {
    std::vector<std::string> parts;
    // Starts behind the leading slash. A trailing slash adds an empty last part: "/api/rules/"
    // gives {"api", "rules", ""}, which has three parts and matches no route.
    size_t pos = 1;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        parts.push_back(path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos));
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return parts;
}

// What a request is answered with.
struct Answer {
    unsigned status = 200;
    std::string type = "application/json; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer jsonAnswer(const json &body, unsigned status = 200) { return {status, "application/json; charset=utf-8", dumped(body), {}}; }
Answer errorAnswer(const std::string &message, unsigned status) { return jsonAnswer({{"error", message}}, status); }

// One connection as the server's caps see it.
struct Connection {
    uint64_t seq = 0;
    int fd = -1;
    Clock::time_point idleSince;  // opened, or its last request done
    bool authenticated = false;   // it has shown the token
    bool inRequest = false;       // a whole head has come; the request is being served
    // Its socket was shut down here and the server has yet to report the close. It no longer
    // counts toward the cap and is not shut down a second time.
    bool dropped = false;
};

// One request: its head and body as they arrive, and its answer once a
// worker has it.
struct Request {
    std::string method;
    std::string path;
    std::string body;
    bool tooLarge = false;
    bool refused = false;
    bool dispatched = false;
    // Guards done and answer, which a worker writes and the server's loop reads. The other members
    // belong to the loop.
    std::mutex mutex;
    bool done = false;
    Answer answer;
    std::string streamView;  // the view of an event stream; detached when the request ends
    bool changeStream = false;  // a page's rules-changed stream; counted until the request ends
};

// An event stream: written from the server's loop; between writes its
// connection rests (suspended) until the view, the change feed or the probe
// wakes it. A stream carries a live view's lines, or (view null) the
// service's changes.
struct Stream {
    void *owner = nullptr;  // the server
    MHD_Connection *connection = nullptr;
    std::shared_ptr<LiveView> view;
    LiveView::Cursor cursor;
    ChangeFeed *changes = nullptr;
    uint64_t told = 0;      // the last generation the page was told of
    bool greeted = false;   // the first event ("hello") went out
    // The registration with the view or the change feed, needed to unwatch it again.
    uint64_t watch = 0;
    // Text waiting to go out, and below it how much has gone; only the server's loop touches the
    // two.
    std::string out;
    size_t outPos = 0;
    Clock::time_point lastWrite = Clock::now();
    Clock::time_point lastBeat = Clock::now();
    // Guards the three flags below, which watchers, the ticker and stop share with the server's
    // loop.
    std::mutex mutex;
    bool suspended = false;
    bool woken = false;
    bool closing = false;  // the server ends: no more rest

    // Resumes the connection just when it rests, because a resume must pair with a suspend. A wake
    // that comes while readStream is still busy leaves woken set, and readStream looks once more
    // before it rests, so news arriving in between is not lost.
    void wake() {
        std::lock_guard<std::mutex> lock(mutex);
        if (suspended) {
            suspended = false;
            MHD_resume_connection(connection);
        } else {
            woken = true;
        }
    }
};

// What a rules-changed stream has to say: "hello" first, then "rules" once
// the generation moved on (several changes between two writes make one).
std::string changeEvent(Stream &s) {
    // Read once, so that the number sent and the number remembered agree. If the page was told 5
    // and the generation has reached 8, a single "rules" event with 8 goes out. An unchanged
    // generation gives an empty text, which lets the stream rest.
    const uint64_t now = s.changes->generation();
    if (s.greeted && now == s.told) return "";
    const char *name = s.greeted ? "rules" : "hello";
    s.greeted = true;
    s.told = now;
    return std::string("event: ") + name + "\ndata: " + dumped(json{{"generation", now}}) + "\n\n";
}

// Goes on plain answers and event streams alike. no-store keeps answers, the session's token among
// them, out of caches.
void addSecurityHeaders(MHD_Response *res) {
    MHD_add_response_header(res, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(res, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(res, "Cache-Control", "no-store");
    MHD_add_response_header(res, "Content-Security-Policy", kSecurityPolicy);
}

// A header that was not sent reads as an empty one.
std::string header(MHD_Connection *c, const char *name) {
    const char *v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
    return v == nullptr ? "" : v;
}

}  // namespace

struct WebServer::Impl {
    explicit Impl(WebOptions o)
        : options(std::move(o)), destinationWatch(options.ctlPath, options.controlSocket, options.daemonLog) {}

    WebOptions options;
    DestinationWatch destinationWatch;
    Fd listenFd;
    MHD_Daemon *daemon = nullptr;
    std::unique_ptr<AccessPolicy> policy;
    std::unique_ptr<LiveHub> hub;
    std::vector<std::string> levels;
    int port = 0;
    std::atomic<bool> stopping{false};

    // The connections, oldest first.
    std::mutex connMutex;
    // connMutex guards the map and what the connections in it hold, as both the server's loop and
    // the ticker use them.
    std::map<uint64_t, Connection *> connections;
    uint64_t nextSeq = 1;

    // The workers and their queue.
    std::mutex jobMutex;
    std::condition_variable jobReady;
    // Taken in order of arrival; jobMutex guards the queue and busy.
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    // Jobs taken and not yet finished; at the end, idle workers wait for it to reach zero.
    size_t busy = 0;

    std::mutex streamMutex;
    // Keyed by the raw pointer that the server's callbacks are given. The shared pointer lets the
    // ticker or stop keep a stream alive after freeStream has erased it.
    std::map<Stream *, std::shared_ptr<Stream>> streams;
    size_t changeStreams = 0;  // of those, the pages' rules-changed streams

    std::thread ticker;
    std::mutex tickMutex;
    std::condition_variable tickWake;

    // Server callbacks.
    static MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                                const char *upload, size_t *uploadSize, void **context);
    static void onCompleted(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode);
    static void onConnection(void *cls, MHD_Connection *c, void **socketContext, MHD_ConnectionNotificationCode code);
    static ssize_t readStream(void *cls, uint64_t, char *buf, size_t max);
    static void freeStream(void *cls);

    MHD_Result first(MHD_Connection *c, Request &r);
    MHD_Result respond(MHD_Connection *c, const Answer &a);
    MHD_Result route(MHD_Connection *c, Request &r);
    MHD_Result openStream(MHD_Connection *c, Request &r, const std::string &id);
    MHD_Result openChangeStream(MHD_Connection *c, Request &r);
    MHD_Result queueStream(MHD_Connection *c, std::shared_ptr<Stream> s);
    MHD_Result dispatch(MHD_Connection *c, Request &r, std::function<Answer()> work);
    void newConnection(MHD_Connection *c, void **socketContext);
    void tick();
    void work();

    // Answers that wait for the service (on a worker).
    Answer change(const Message &request);
    Answer rules();
    Answer counters();
    Answer probe(int rule);
    Answer openView(const Fields &fields);
    Answer steerView(const std::string &id, const Fields &fields);
    Answer viewState(const std::string &id);
    Answer session();
    Answer status();
    Answer config();
};

// ---- connections: the cap and the head deadline ---------------------------

void WebServer::Impl::newConnection(MHD_Connection *c, void **socketContext) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    auto *conn = new Connection;
    conn->fd = info != nullptr ? info->connect_fd : -1;
    conn->idleSince = Clock::now();
    *socketContext = conn;
    std::lock_guard<std::mutex> lock(connMutex);
    conn->seq = nextSeq++;
    connections[conn->seq] = conn;
    size_t live = 0;
    // Connections already shut down do not count. With a cap of 2 and a third arrival, three are
    // live and the oldest without the token goes. The newcomer is spared, and when the others have
    // all shown the token nobody goes and the count passes the cap.
    for (const auto &[seq, other] : connections) live += other->dropped ? 0 : 1;
    if (live <= options.maxConnections) return;
    // Full: the oldest connection that has not shown the token goes. The
    // server closes it on its next turn, before any of its callbacks would
    // have closed the descriptor.
    for (auto &[seq, other] : connections) {
        if (!other->authenticated && !other->dropped && other != conn) {
            other->dropped = true;
            shutdown(other->fd, SHUT_RDWR);
            return;
        }
    }
}

void WebServer::Impl::onConnection(void *cls, MHD_Connection *c, void **socketContext,
                                   MHD_ConnectionNotificationCode code) {
    auto *m = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) return m->newConnection(c, socketContext);
    auto *conn = static_cast<Connection *>(*socketContext);
    if (conn == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(m->connMutex);
        m->connections.erase(conn->seq);
    }
    // Deleted only after it has left the map, through which the ticker reaches connections from
    // another thread.
    delete conn;
    *socketContext = nullptr;
}

// Drops connections whose head did not come in time; wakes the streams for
// their probe.
void WebServer::Impl::tick() {
    auto lastProbe = Clock::now();
    std::unique_lock<std::mutex> wait(tickMutex);
    while (!stopping) {
        // stop notifies this to end the wait early; a notice that falls between the test and the
        // wait costs one tick at most.
        tickWake.wait_for(wait, kTick);
        const auto now = Clock::now();
        {
            std::lock_guard<std::mutex> lock(connMutex);
            for (auto &[seq, conn] : connections) {
                // A connection with a request under way is exempt, however long the service takes.
                // Otherwise the time runs from its opening or from the end of its last request, so
                // a kept-alive connection that stays silent falls under the same deadline.
                if (!conn->inRequest && !conn->dropped && now - conn->idleSince > options.headDeadline) {
                    conn->dropped = true;
                    shutdown(conn->fd, SHUT_RDWR);
                }
            }
        }
        if (now - lastProbe < kProbe) continue;
        lastProbe = now;
        // The copies let the wakes run without streamMutex, which opening and freeing a stream
        // need, and keep each stream alive until its wake is over.
        std::vector<std::shared_ptr<Stream>> all;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            for (const auto &[raw, s] : streams) all.push_back(s);
        }
        for (auto &s : all) s->wake();
    }
}

// ---- requests --------------------------------------------------------------

MHD_Result WebServer::Impl::respond(MHD_Connection *c, const Answer &a) {
    // MUST_COPY because the answer is often a temporary, gone before the loop has sent the body.
    MHD_Response *res =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char *>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (res == nullptr) return MHD_NO;
    addSecurityHeaders(res);
    MHD_add_response_header(res, "Content-Type", a.type.c_str());
    for (const auto &[name, value] : a.headers) MHD_add_response_header(res, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(c, a.status, res);
    // Drops this function's own reference; a queued response is held by the connection until it
    // has been sent.
    MHD_destroy_response(res);
    return queued;
}

// The head is whole: who asks, and may they.
MHD_Result WebServer::Impl::first(MHD_Connection *c, Request &r) {
    AccessRequest a;
    a.method = r.method;
    a.host = header(c, "Host");
    a.cookie = header(c, "Cookie");
    a.headerToken = header(c, kTokenHeader);
    a.origin = header(c, "Origin");
    // Only a GET of "/" may carry the token in its query; elsewhere a token in the query is not
    // passed to the check.
    a.pageAddress = r.path == "/" && r.method == "GET";
    const char *query = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token");
    a.queryToken = a.pageAddress && query != nullptr ? query : "";
    const AccessVerdict v = policy->check(a);
    // A connection that has shown the token is the owner's: the cap never drops it.
    const bool tokenShown = sameSecret(cookieValue(a.cookie, kTokenCookie), policy->token()) ||
                            (a.pageAddress && sameSecret(a.queryToken, policy->token()));
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info != nullptr && info->socket_context != nullptr) {
        auto *conn = static_cast<Connection *>(info->socket_context);
        std::lock_guard<std::mutex> lock(connMutex);
        // Set for a request that is refused below as well: its head has come, so the head deadline
        // no longer applies.
        conn->inRequest = true;
        if (tokenShown) conn->authenticated = true;
    }
    // A verdict of 0 lets the request through; another value is sent as the HTTP status.
    if (v.status == 0) return MHD_YES;
    r.refused = true;
    return respond(c, {static_cast<unsigned>(v.status), "text/plain; charset=utf-8", v.message + "\n", {}});
}

MHD_Result WebServer::Impl::onRequest(void *cls, MHD_Connection *c, const char *url, const char *method,
                                      const char *, const char *upload, size_t *uploadSize, void **context) {
    auto *m = static_cast<Impl *>(cls);
    auto *r = static_cast<Request *>(*context);
    // libmicrohttpd calls this several times for one request: first without a context when the
    // head is in, then for each piece of the body, then with an upload size of 0 when the body is
    // whole, and again after a resume. The Request kept in the context tells these calls apart.
    if (r == nullptr) {
        r = new Request;
        r->method = method;
        r->path = url;
        *context = r;
        return m->first(c, *r);
    }
    if (r->refused) {
        *uploadSize = 0;  // a refused request's body is read and dropped
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // A piece that would pass the limit is taken from the server but not stored, and the 413
        // waits for the final call.
        if (r->body.size() + *uploadSize > kMaxBody) {
            r->tooLarge = true;
        } else {
            r->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (r->dispatched) {
        // Resumed: the worker has the answer.
        std::lock_guard<std::mutex> lock(r->mutex);
        if (!r->done) return MHD_YES;
        return m->respond(c, r->answer);
    }
    if (r->tooLarge) return m->respond(c, errorAnswer("the request is larger than 1 MiB", 413));
    return m->route(c, *r);
}

void WebServer::Impl::onCompleted(void *cls, MHD_Connection *c, void **context, MHD_RequestTerminationCode) {
    auto *m = static_cast<Impl *>(cls);
    auto *r = static_cast<Request *>(*context);
    // Runs at the end of a request, also when the client hung up. The place a stream took, on its
    // view or in the count, is given back here and not in freeStream.
    if (r != nullptr && !r->streamView.empty()) m->hub->detach(r->streamView);
    if (r != nullptr && r->changeStream) {
        std::lock_guard<std::mutex> lock(m->streamMutex);
        --m->changeStreams;
    }
    delete r;
    *context = nullptr;
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    auto *conn = static_cast<Connection *>(info->socket_context);
    std::lock_guard<std::mutex> lock(m->connMutex);
    conn->inRequest = false;
    // The head deadline for the next request on this connection starts now.
    conn->idleSince = Clock::now();
}

// The connection rests while a worker asks the service; the worker's answer
// wakes it.
MHD_Result WebServer::Impl::dispatch(MHD_Connection *c, Request &r, std::function<Answer()> work) {
    std::lock_guard<std::mutex> lock(jobMutex);
    // Once the server ends no worker takes a job: the request is answered
    // here, and no connection rests with nobody to wake it.
    if (stopping) return respond(c, errorAnswer("the service is ending", 503));
    // The flag and the suspension come before the job is queued: a worker that was quicker would
    // resume a connection not yet suspended.
    r.dispatched = true;
    MHD_suspend_connection(c);
    Request *req = &r;
    // The job keeps bare pointers to the request and the connection. They stay valid because a
    // suspended connection is not completed, so onCompleted cannot delete the request before the
    // resume.
    jobs.push_back([req, c, work = std::move(work)] {
        Answer a = work();
        {
            std::lock_guard<std::mutex> l(req->mutex);
            req->answer = std::move(a);
            req->done = true;
        }
        // Last, and outside the request's lock: once resumed, the loop may answer and delete the
        // request at any moment.
        MHD_resume_connection(c);
    });
    jobReady.notify_one();
    return MHD_YES;
}

void WebServer::Impl::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(jobMutex);
            // At the end a worker stays until the queue is empty and no other is busy, so jobs
            // accepted before the end are still carried out and their connections resumed.
            jobReady.wait(lock, [&] { return !jobs.empty() || (stopping && busy == 0 && jobs.empty()); });
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
            ++busy;
        }
        // Runs without jobMutex, so that the loop can queue requests and other workers can take
        // them meanwhile.
        job();
        std::lock_guard<std::mutex> lock(jobMutex);
        --busy;
        // Wakes all, since workers that wait for busy to reach zero have to test it again.
        jobReady.notify_all();
    }
}

// Sorts requests by who answers: assets, errors, the session and a view's state at once on the
// loop, questions to the service through dispatch. Jobs capture copies of the path parts and
// fields, because this function has returned by the time a worker runs them.
MHD_Result WebServer::Impl::route(MHD_Connection *c, Request &r) {
    const std::vector<std::string> p = pathParts(r.path);
    const std::string &method = r.method;
    const bool get = method == "GET" || method == "HEAD";
    if (get && r.path == "/") {
        if (MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "token") != nullptr) {
            // The token goes into the cookie and out of the address bar.
            Answer a{303, "text/plain; charset=utf-8", "", {}};
            // The page's scripts cannot read an HttpOnly cookie; they get the token from session's
            // answer instead.
            a.headers = {{"Location", "/"},
                         {"Set-Cookie", std::string(kTokenCookie) + "=" + policy->token() +
                                            "; Path=/; HttpOnly; SameSite=Strict"}};
            return respond(c, a);
        }
    }
    if (get && (r.path == "/" || r.path == "/app.js" || r.path == "/style.css")) {
        // The three paths are spelled out above, so no other asset name can be asked for.
        const Asset *asset = findAsset(r.path == "/" ? "index.html" : r.path.substr(1));
        if (asset == nullptr) return respond(c, errorAnswer("not found", 404));
        return respond(c, {200, asset->type, std::string(asset->data, asset->size), {}});
    }
    if (p.size() < 2 || p[0] != "api") return respond(c, errorAnswer("not found", 404));
    if (stopping) return respond(c, errorAnswer("the service is ending", 503));
    const std::string &what = p[1];
    const Fields fields = formFields(r.body);
    const auto assignments = [&](Message request) {
        // The form Level=x&Name=y behind {"set", "7"} becomes {"set", "7", "Level=x", "Name=y"}.
        // Values are decoded but not judged here.
        for (const auto &[name, value] : fields) request.push_back(name + "=" + value);
        return request;
    };
    if (p.size() == 2) {
        if (get && what == "session") return respond(c, session());
        if (get && what == "events") return openChangeStream(c, r);
        if (get && what == "rules") return dispatch(c, r, [this] { return rules(); });
        if (method == "POST" && what == "rules") {
            Message req = assignments({"add"});
            return dispatch(c, r, [this, req] { return change(req); });
        }
        if (method == "POST" && what == "init") return dispatch(c, r, [this] { return change({"init"}); });
        if (get && what == "config") return dispatch(c, r, [this] { return config(); });
        if (get && what == "status") return dispatch(c, r, [this] { return status(); });
        if (get && what == "counters") return dispatch(c, r, [this] { return counters(); });
        if (method == "POST" && what == "views") {
            return dispatch(c, r, [this, fields] { return openView(fields); });
        }
    }
    if (what == "rules" && p.size() >= 3 && isNumber(p[2])) {
        const std::string n = p[2];
        if (p.size() == 3 && method == "PUT") {
            Message req = assignments({"set", n});
            return dispatch(c, r, [this, req] { return change(req); });
        }
        if (p.size() == 3 && method == "DELETE") {
            return dispatch(c, r, [this, n] { return change({"del", n}); });
        }
        if (p.size() == 4 && p[3] == "test" && method == "POST") {
            const int rule = std::stoi(n);
            return dispatch(c, r, [this, rule] { return probe(rule); });
        }
    }
    if (what == "views" && p.size() >= 3 && isViewId(p[2])) {
        const std::string id = p[2];
        if (p.size() == 4 && p[3] == "events" && get) return openStream(c, r, id);
        if (p.size() == 3 && get) return respond(c, viewState(id));
        if (p.size() == 3 && method == "POST") return respond(c, steerView(id, fields));
        if (p.size() == 3 && method == "DELETE") {
            // Left to a worker, so the loop goes on however long the hub takes. The answer is the
            // same whether or not the view was still there.
            return dispatch(c, r, [this, id] {
                hub->close(id);
                return jsonAnswer({{"ok", true}});
            });
        }
    }
    // A known path with a method it does not take ends here too, and so gets 404 rather than 405.
    return respond(c, errorAnswer("not found", 404));
}

// ---- event streams ---------------------------------------------------------

ssize_t WebServer::Impl::readStream(void *cls, uint64_t, char *buf, size_t max) {
    auto &s = *static_cast<Stream *>(cls);
    for (;;) {
        // What the last call left over goes first. The server takes at most max bytes at a time,
        // so 40 KiB of events need at least three calls with a 16 KiB buffer.
        if (s.outPos < s.out.size()) {
            const size_t n = std::min(max, s.out.size() - s.outPos);
            memcpy(buf, s.out.data() + s.outPos, n);
            s.outPos += n;
            s.lastWrite = Clock::now();
            return static_cast<ssize_t>(n);
        }
        s.out.clear();
        s.outPos = 0;
        if (s.view) {
            // Asked only when the text is used up, so the view's last events go out before the
            // stream ends.
            if (s.cursor.finished) return MHD_CONTENT_READER_END_OF_STREAM;
            s.out = sseEvents(s.view->next(s.cursor));
        } else {
            s.out = changeEvent(s);
        }
        const auto now = Clock::now();
        // On a quiet stream a probe goes out about once a second, and a heartbeat takes the place
        // of one about every fifteen. Each write moves lastWrite; only a heartbeat moves lastBeat.
        if (s.out.empty() && now - s.lastBeat >= kHeartbeat) {
            s.out = ": heartbeat\n\n";
            s.lastBeat = now;
        } else if (s.out.empty() && now - s.lastWrite >= kProbe) {
            s.out = ":\n";
        }
        if (!s.out.empty()) continue;
        // The decision to rest shares one lock with wake. A wake before this point has set woken
        // and sends the loop round again; one after it finds suspended set and resumes the
        // connection.
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.closing) return MHD_CONTENT_READER_END_OF_STREAM;
        if (s.woken) {
            s.woken = false;
            continue;
        }
        s.suspended = true;
        MHD_suspend_connection(s.connection);
        // Nothing for now, not the end: the server asks again after the resume.
        return 0;
    }
}

void WebServer::Impl::freeStream(void *cls) {
    auto *s = static_cast<Stream *>(cls);
    // The watchers hold a raw pointer to the stream, so they are taken off before the map's
    // reference goes.
    if (s->view) s->view->unwatch(s->watch);
    if (s->changes != nullptr) s->changes->unwatch(s->watch);
    Impl &m = *static_cast<Impl *>(s->owner);
    std::lock_guard<std::mutex> lock(m.streamMutex);
    m.streams.erase(s);  // the last reference may be a probe's, which ends soon
}

MHD_Result WebServer::Impl::openStream(MHD_Connection *c, Request &r, const std::string &id) {
    std::shared_ptr<LiveView> view = hub->find(id);
    if (!view) return respond(c, errorAnswer("no live view " + id + " (it ended)", 404));
    // An empty text means that a place on the view was given. streamView is set only after that,
    // so onCompleted gives back just the places that were taken.
    const std::string refusal = hub->attach(id);
    if (!refusal.empty()) return respond(c, errorAnswer(refusal, 503));
    r.streamView = id;
    auto s = std::make_shared<Stream>();
    s->owner = this;
    s->connection = c;
    s->view = view;
    // A reconnect says where it was (Last-Event-ID); a page that takes the
    // view up again after a reload asks for what came after an id ("after").
    std::string last = header(c, "Last-Event-ID");
    const char *after = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "after");
    // The header wins because a browser reconnects to the same address, whose "after" is out of
    // date by then.
    if (last.empty() && after != nullptr) last = after;
    // A missing id and one that is no number both become 0.
    s->cursor = view->cursor(last.empty() ? 0 : std::strtoull(last.c_str(), nullptr, 10));
    Stream *raw = s.get();
    // The watcher may fire before the response is queued; wake then only sets woken, and the first
    // read clears it before resting.
    s->watch = view->watch([raw] { raw->wake(); });
    return queueStream(c, std::move(s));
}

// A page's stream of the service's changes: "hello" with the generation at
// once, then "rules" after each change, whoever made it.
MHD_Result WebServer::Impl::openChangeStream(MHD_Connection *c, Request &r) {
    if (options.changes == nullptr) return respond(c, errorAnswer("this service tells no changes", 404));
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        // Test and count share one hold of the lock, so two pages opening at once cannot both take
        // the last place.
        if (changeStreams >= options.maxChangeStreams) {
            return respond(c, errorAnswer("already " + std::to_string(options.maxChangeStreams) +
                                              " pages follow the rules' changes (the most this service keeps); "
                                              "close one first",
                                          503));
        }
        ++changeStreams;
    }
    // onCompleted lowers the count for a request so marked, whether or not the stream below comes
    // about.
    r.changeStream = true;
    auto s = std::make_shared<Stream>();
    s->owner = this;
    s->connection = c;
    s->changes = options.changes;
    Stream *raw = s.get();
    s->watch = options.changes->watch([raw] { raw->wake(); });
    return queueStream(c, std::move(s));
}

MHD_Result WebServer::Impl::queueStream(MHD_Connection *c, std::shared_ptr<Stream> s) {
    Stream *raw = s.get();
    // The length is unknown because a stream has no set end. From here on the response does the
    // clean-up, through freeStream.
    MHD_Response *res =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Impl::readStream, raw, &Impl::freeStream);
    if (res == nullptr) {
        // Never handed to the server: nothing will free it but this.
        if (s->view) s->view->unwatch(s->watch);
        if (s->changes != nullptr) s->changes->unwatch(s->watch);
        return MHD_NO;
    }
    {
        std::lock_guard<std::mutex> lock(streamMutex);
        // Entered before the response is queued, because the server may read from the stream right
        // after that; the map's reference keeps the raw pointer valid.
        streams[raw] = s;
    }
    addSecurityHeaders(res);
    MHD_add_response_header(res, "Content-Type", "text/event-stream");
    // Asks a reverse proxy that honours it to pass events on at once instead of gathering them.
    MHD_add_response_header(res, "X-Accel-Buffering", "no");
    const MHD_Result queued = MHD_queue_response(c, 200, res);
    // If queueing failed this drops the last reference, and freeStream takes the stream out of the
    // map again.
    MHD_destroy_response(res);
    return queued;
}

// ---- answers that ask the service -----------------------------------------

Answer WebServer::Impl::change(const Message &request) {
    // One hold of the gate: the diff is the change's own.
    const std::vector<Reply> replies = options.askTogether({{"show"}, request, {"show"}});
    // The replies come in the order asked; at throws if there are fewer than three.
    const Reply &before = replies.at(0);
    const Reply &reply = replies.at(1);
    const Reply &after = replies.at(2);
    json answer = parsedReply(reply.json);
    // A reply without errors gives an empty list, so the body has this member in either case.
    json errors = answer.is_object() && answer.contains("errors") ? answer["errors"] : json::array();
    json body = {{"exit", reply.exitCode},
                 {"out", reply.out},
                 {"err", reply.err},
                 {"message", trimmed(reply.exitCode == 0 ? reply.out : reply.err)},
                 {"errors", errors},
                 {"reply", answer},
                 {"before", before.exitCode == 0 ? before.out : ""},
                 {"after", after.exitCode == 0 ? after.out : ""}};
    // A refused change still goes out as 200, with its exit code and message in the body; exit
    // code 2 alone becomes 502.
    return jsonAnswer(body, reply.exitCode == 2 ? 502 : 200);
}

Answer WebServer::Impl::rules() {
    // Taken before the list: a change in between shows in the list and, as
    // a newer generation, on the page's stream too; none is missed.
    const uint64_t generation = options.changes != nullptr ? options.changes->generation() : 0;
    std::string error;
    const auto rows = rulesOf(options.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    json list = json::array();
    for (const RuleRow &r : *rows) list.push_back({{"n", r.instance}, {"values", r.values}});
    return jsonAnswer({{"rules", list}, {"generation", generation}});
}

namespace {

// The rule as the destination watch knows it.
DestinationWatch::Rule destinationOf(const RuleRow &r) {
    // A value the rule does not have is passed on as an empty text.
    const auto valueOf = [&r](const char *name) {
        const auto it = r.values.find(name);
        return it == r.values.end() ? std::string() : it->second;
    };
    return {r.instance, valueOf("Destination"), valueOf("Name")};
}

}  // namespace

Answer WebServer::Impl::counters() {
    std::string error;
    const auto rows = rulesOf(options.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    std::string out;
    const bool good = slhost::ctlAnswer({options.ctlPath, "query", "get", "*", "--control=" + options.controlSocket}, &out);
    // Unlike a failed list, which is a 500, missing counters go out as an error text under status
    // 200.
    if (!good) return errorAnswer("the daemon's counters are not available: " + trimmed(out), 200);
    std::vector<DestinationWatch::Rule> asked;
    for (const RuleRow &r : *rows) asked.push_back(destinationOf(r));
    // Without a daemon log the watch is not asked, and each destination below becomes null.
    const std::map<int, DestinationState> states =
        options.daemonLog.empty() ? std::map<int, DestinationState>{} : destinationWatch.states(asked);
    json body = json::object();
    for (const auto &[n, c] : ruleCounters(out, *rows)) {
        const auto state = states.find(n);
        // Keyed by the rule number as text, since names in a JSON object are strings. A counter
        // that was not found is null, which is not the same as 0.
        body[std::to_string(n)] = {
            {"matched", c.matched ? json(*c.matched) : json(nullptr)},
            {"written", c.written ? json(*c.written) : json(nullptr)},
            // The daemon's own word on the destination: delivering, failing (why, since when), not yet used.
            {"destination", state == states.end() ? json(nullptr) : parsedReply(state->second.json())}};
    }
    return jsonAnswer({{"rules", body}});
}

Answer WebServer::Impl::probe(int rule) {
    std::string error;
    const auto rows = rulesOf(options.ask({"list", "--json"}), &error);
    if (!rows) return errorAnswer(error, 500);
    for (const RuleRow &r : *rows) {
        if (r.instance != rule) continue;
        const DestinationWatch::Rule asked = destinationOf(r);
        // Captures its own copy of the rule, and asks the watch afresh at each call, so probeRule
        // can look at the destination after the message has gone out.
        const DestinationProbe state = [this, asked]() -> std::optional<DestinationState> {
            if (options.daemonLog.empty()) return std::nullopt;
            return destinationWatch.states({asked}).at(asked.instance);
        };
        // Runs on a worker and occupies it while the test waits, with five seconds as the limit.
        // The values come from the list read just above, so the test follows the rule as the
        // service holds it now.
        const ProbeResult p = probeRule(rule, r.values, levels, {}, std::chrono::seconds(5), state);
        return jsonAnswer({{"sent", p.sent},
                           {"checked", p.checked},
                           {"arrived", p.arrived},
                           {"outcome", p.outcome},
                           {"destination", p.destination ? parsedReply(p.destination->json()) : json(nullptr)},
                           {"text", p.text},
                           {"where", p.where},
                           {"message", p.message},
                           {"waited_ms", p.waitedMs}});
    }
    return errorAnswer("no rule " + std::to_string(rule), 404);
}

Answer WebServer::Impl::openView(const Fields &fields) {
    const std::string rule = field(fields, "rule");
    if (!isNumber(rule)) return errorAnswer("a live view needs a rule number", 400);
    LiveHub::Opened o = hub->open(std::stoi(rule));
    // The hub's own status and text explain why there is no view.
    if (!o.view) return errorAnswer(o.message, static_cast<unsigned>(o.status));
    return jsonAnswer({{"id", o.view->id()}, {"rule", o.view->rule()}, {"message", o.message}});
}

Answer WebServer::Impl::viewState(const std::string &id) {
    std::shared_ptr<LiveView> view = hub->find(id);
    if (!view) return errorAnswer("no live view " + id + " (it ended)", 404);
    const LiveView::State st = view->state();
    // invert goes out as "1" or "0", the spelling steerView takes; paused is a JSON boolean.
    return jsonAnswer({{"id", view->id()}, {"rule", view->rule()}, {"filter", st.filter}, {"invert", st.invert ? "1" : "0"},
                       {"paused", st.paused}, {"first", st.first}, {"last", st.last}});
}

Answer WebServer::Impl::steerView(const std::string &id, const Fields &fields) {
    std::shared_ptr<LiveView> view = hub->find(id);
    if (!view) return errorAnswer("no live view " + id, 404);
    // Fields the form leaves out stay at Steering's defaults, and unknown names are passed over. A
    // repeated paused, after, filter or invert takes its last value; clear, once asked for, stays
    // set.
    LiveView::Steering st;
    for (const auto &[name, value] : fields) {
        if (name == "paused") st.paused = value == "1";
        if (name == "after") st.after = std::strtoull(value.c_str(), nullptr, 10);
        if (name == "filter") st.filter = value;
        if (name == "invert") st.invert = value == "1";
        if (name == "clear" && value == "1") st.clear = true;
    }
    view->steer(st);
    return jsonAnswer({{"ok", true}});
}

namespace {

// The rules table of the page, left to right: each parameter's heading.
struct PageColumn {
    uint16_t id;
    const char *label;
};
const PageColumn kPageColumns[] = {
    {SL_PARAM_DESTINATION, "Destination"}, {SL_PARAM_SOURCE, "Source"},
    {SL_PARAM_LEVEL, "Level"},             {SL_PARAM_FILTER_TEXT, "Filter text"},
    {SL_PARAM_NAME, "File name"},          {SL_PARAM_LOCATION, "Location"},
    {SL_PARAM_MAXIMUM_SIZE, "Max size (KiB)"}, {SL_PARAM_PERSISTENT, "Persistent"},
    {SL_PARAM_REMOTE_HOST, "Remote host"}, {SL_PARAM_REMOTE_PORT, "Port"},
};
#define SLHOST_ONE(id, name) +1
// Each parameter in SL_RULE_PARAMS adds +1, so three would give 0 +1 +1 +1 = 3. A parameter added
// without a column stops the build. Counts are compared, not ids.
static_assert(std::size(kPageColumns) == 0 SL_RULE_PARAMS(SLHOST_ONE), "a column for every parameter");
#undef SLHOST_ONE

}  // namespace

Answer WebServer::Impl::session() {
    // Nothing below asks the service, so route can answer this on the loop without a worker.
    json sources = json::array();
    for (const slhost::Keyword &k : slhost::kSourceKeywords) sources.push_back(k.word);
    json destinations = json::array();
    for (const slhost::Keyword &k : slhost::kDestinationKeywords) destinations.push_back(k.word);
    // The page builds its table and its form from these, in this order.
    json params = json::array();
    for (const PageColumn &c : kPageColumns) {
        // The destinations for which the parameter has a use, so the page can tell which fields
        // belong to a chosen destination.
        json uses = json::array();
        for (const slhost::Keyword &k : slhost::kDestinationKeywords) {
            if (usedByDestination(c.id, k.word)) uses.push_back(k.word);
        }
        // Null remains for a parameter without a fixed set of values.
        json choices = nullptr;
        if (c.id == SL_PARAM_SOURCE) choices = sources;
        if (c.id == SL_PARAM_DESTINATION) choices = destinations;
        if (c.id == SL_PARAM_LEVEL) choices = levels;
        if (c.id == SL_PARAM_PERSISTENT) choices = {"0", "1"};  // the values it is stored as
        params.push_back({{"id", c.id},
                          {"name", paramNameOf(c.id)},
                          {"label", c.label},
                          {"default", defaultValueOf(c.id)},
                          {"accepted", acceptedValuesOf(c.id)},
                          {"uses", uses},
                          {"choices", choices}});
    }
    json changeable = json::array();
    for (uint16_t id : slhost::kProtectedChangeable) changeable.push_back(paramNameOf(id));
    return jsonAnswer({{"token", policy->token()},
                       {"levels", levels},
                       {"sources", sources},
                       {"destinations", destinations},
                       {"params", params},
                       {"protected", {{"rule", slhost::kProtectedRule}, {"changeable", changeable}}},
                       {"max_views", options.live.maxViews}});
}

Answer WebServer::Impl::status() {
    const Reply r = options.ask({"status", "--json"});
    // A failed command and an answer that does not parse both become 502, as both come from the
    // service behind this server.
    if (r.exitCode != 0) return errorAnswer(trimmed(r.err), 502);
    json j = parsedReply(r.json);
    if (j.is_null()) return errorAnswer("the service's status is not JSON", 502);
    return jsonAnswer(j);
}

Answer WebServer::Impl::config() {
    const Reply r = options.ask({"show"});
    // A failing show is passed on under status 200; the exit code in the body tells the page.
    return jsonAnswer({{"exit", r.exitCode}, {"text", r.out}, {"message", trimmed(r.err)}});
}

// ---- the server ------------------------------------------------------------

WebServer::WebServer(WebOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

WebServer::~WebServer() { stop(); }

// Takes the port and prepares what serve needs, but answers nobody yet: connections made in
// between wait in the kernel's backlog. serve does nothing unless this has succeeded.
bool WebServer::bind(std::string *error) {
    Impl &m = *impl_;
    const std::string token = makeToken();
    if (token.empty()) {
        *error = "no random token for the page";
        return false;
    }
    // A page that hangs up must not end the service.
    signal(SIGPIPE, SIG_IGN);
    const std::string &host = m.options.address.host;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(m.options.address.port));
    if (inet_pton(AF_INET, host.c_str(), &at.sin_addr) != 1) {
        *error = "--http: \"" + host + "\" is not an IPv4 address";
        return false;
    }
    // SO_REUSEADDR only passes over connections of an earlier run that are
    // still closing; a port another program listens on stays refused (no
    // SO_REUSEPORT, which would let two services share it at random).
    Fd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int one = 1;
    if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 || listen(fd.get(), 1024) != 0) {
        // Kept at once, because building the message may change errno.
        const int saved = errno;
        *error = "cannot listen on " + host + ":" + std::to_string(m.options.address.port) + ": " + strerror(saved) +
                 (saved == EADDRINUSE ? " (another program holds the port; choose another with --http)" : "");
        return false;
    }
    socklen_t len = sizeof at;
    // With port 0 the system picks one, so the real number is read back. The access policy below
    // needs it for the hosts it accepts.
    getsockname(fd.get(), reinterpret_cast<sockaddr *>(&at), &len);
    m.port = ntohs(at.sin_port);
    m.listenFd = std::move(fd);
    // Levels given in the options win; otherwise they are read from the module, which must be
    // loaded by now or the list is empty.
    m.levels = m.options.levels.empty() ? moduleLevels(m.options.modulePath) : m.options.levels;
    m.hub = std::make_unique<LiveHub>(m.options.openFeed, m.options.live);
    m.policy = std::make_unique<AccessPolicy>(token, pageHosts(host, m.port, machineAddresses(), m.options.names));
    return true;
}

void WebServer::serve() {
    Impl &m = *impl_;
    if (!m.listenFd || m.daemon != nullptr) return;
    const int listenFd = m.listenFd.get();
    // The server's own bound on connections lies above the cap, which acts
    // first, and below the descriptors the process may have.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // With maxConnections at 100 the first bound is 464. A limit of 1024 descriptors leaves 960,
    // so 464 stands; a limit of 256 gives 192, and one of 128 or fewer gives 64.
    const unsigned limit = static_cast<unsigned>(
        std::min<rlim_t>(m.options.maxConnections * 4 + 64, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64));
    m.daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::onRequest, &m, MHD_OPTION_LISTEN_SOCKET, listenFd, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &m, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &m,
        MHD_OPTION_END);
    // listenFd still owns the socket here and neither workers nor ticker have started, so stop
    // takes its short way.
    if (m.daemon == nullptr) return;
    m.listenFd.release();  // the server closes it
    // Requests may arrive before the workers run; their jobs wait in the queue.
    for (size_t i = 0; i < m.options.workers; ++i) m.workers.emplace_back([&m] { m.work(); });
    m.ticker = std::thread([&m] { m.tick(); });
}

void WebServer::stop() {
    Impl &m = *impl_;
    // The destructor calls stop as well; only the first call does the work.
    if (m.stopping.exchange(true)) return;
    // Without a running server there are no threads to join and no streams to wake, just the hub
    // to end.
    if (m.daemon == nullptr) {
        if (m.hub) m.hub->stop();
        return;
    }
    // The views end (their streams get the end), the workers finish what
    // they hold, every resting stream wakes to end: only then may the server
    // stop.
    m.hub->stop();
    {
        std::lock_guard<std::mutex> lock(m.jobMutex);
        // stopping was set before this lock was taken, so a worker either sees it in its test or
        // is already waiting and gets the notice. dispatch tests it under the same lock and queues
        // nothing more.
        m.jobReady.notify_all();
    }
    // The joins return once the queue is drained, so the requests that were waiting for a worker
    // have been resumed with their answers.
    for (std::thread &t : m.workers) t.join();
    m.tickWake.notify_all();
    if (m.ticker.joinable()) m.ticker.join();
    std::vector<std::shared_ptr<Stream>> all;
    {
        std::lock_guard<std::mutex> lock(m.streamMutex);
        for (const auto &[raw, s] : m.streams) all.push_back(s);
    }
    for (auto &s : all) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Set before the wake: a stream that is resumed with nothing to send must see it, or
            // it would rest again with no ticker left to wake it.
            s->closing = true;
        }
        s->wake();
    }
    // Comes after the resumes, because libmicrohttpd must not be stopped while connections are
    // suspended. Requests that end during the stop still reach onCompleted, which uses the hub, so
    // the hub is let go only afterwards.
    MHD_stop_daemon(m.daemon);
    m.daemon = nullptr;
    m.hub.reset();
}

std::string WebServer::url() const {
    // Needs a successful bind, which makes the policy. Opening this address is how a browser first
    // gets the cookie.
    return "http://" + impl_->policy->bound() + "/?token=" + impl_->policy->token();
}

int WebServer::port() const { return impl_->port; }

}  // namespace slhost::web
