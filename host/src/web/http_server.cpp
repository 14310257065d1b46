/*
 * Serves HTTP with libmicrohttpd on the library's own polling thread. A request is admitted on its
 * head, its body is gathered, and the handler then gives a ready answer, work for the worker pool,
 * or a stream. While a worker or a quiet stream has nothing to send, the connection is suspended,
 * and whoever has news resumes it. A ticker thread drops overdue connections and wakes the streams
 * for their probes. The calls go bind, serve, stop; stop ends the workers, the ticker and the
 * streams before it stops the library.
 */
#include "web/http_server.h"

#include <microhttpd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "web/connection_table.h"
#include "web/resting_stream.h"
#include "web/worker_pool.h"

namespace slhost::web {

namespace {

using Clock = std::chrono::steady_clock;

// The ticker's round: an overdue head can outlive its deadline by about this long.
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr size_t kMaxBody = 1u << 20;
constexpr unsigned kIdleSeconds = 10;  // a connection that neither sends nor takes

constexpr char kSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self' data:; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// One request: its head and body as they arrive, and its answer once a
// worker has it.
struct Request {
    explicit Request(HttpRequest h) : head(std::move(h)) {}
    HttpRequest head;
    bool tooLarge = false;
    bool refused = false;
    bool dispatched = false;
    // Guards done and answer, which a worker writes and the server's thread reads.
    std::mutex mutex;
    bool done = false;
    Answer answer;
};

void addSecurityHeaders(MHD_Response *res) {
    MHD_add_response_header(res, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(res, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(res, "Cache-Control", "no-store");
    MHD_add_response_header(res, "Content-Security-Policy", kSecurityPolicy);
}

using Connection = ConnectionTable::Connection;

// The pointer that onConnection stored for this socket; null when there is none, so callers check
// it.
Connection *connectionOf(MHD_Connection *c) {
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<Connection *>(info->socket_context);
}

}  // namespace

std::string HttpRequest::header(const char *name) const {
    const char *v = MHD_lookup_connection_value(connection_, MHD_HEADER_KIND, name);
    return v == nullptr ? "" : v;
}

// Unlike header(), this tells an absent argument (nullopt) from an empty one.
std::optional<std::string> HttpRequest::query(const char *name) const {
    const char *v = MHD_lookup_connection_value(connection_, MHD_GET_ARGUMENT_KIND, name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

struct HttpServer::Impl {
    explicit Impl(HttpOptions o)
        : options(std::move(o)), connections(options.maxConnections, options.headDeadline) {}

    HttpOptions options;
    int listenFd = -1;
    MHD_Daemon *daemon = nullptr;
    int port = 0;
    std::atomic<bool> stopping{false};

    ConnectionTable connections;
    WorkerPool workers;

    std::mutex streamMutex;
    // Keyed by the bare pointer that the library's callbacks carry. The shared reference lets the
    // ticker go on using a stream that freeStream erases meanwhile.
    std::map<Stream *, std::shared_ptr<Stream>> streams;

    std::thread ticker;
    std::mutex tickMutex;
    std::condition_variable tickWake;

    static MHD_Result onRequest(void *cls, MHD_Connection *c, const char *url, const char *method, const char *,
                                const char *upload, size_t *uploadSize, void **context);
    static void onCompleted(void *cls, MHD_Connection *, void **context, MHD_RequestTerminationCode);
    static void onConnection(void *cls, MHD_Connection *c, void **socketContext, MHD_ConnectionNotificationCode code);
    static ssize_t readStream(void *cls, uint64_t, char *buf, size_t max);
    static void freeStream(void *cls);

    MHD_Result first(MHD_Connection *c, Request &r);
    MHD_Result respond(MHD_Connection *c, const Answer &a);
    MHD_Result answer(MHD_Connection *c, Request &r);
    MHD_Result queueStream(MHD_Connection *c, std::unique_ptr<StreamBody> body);
    MHD_Result dispatch(MHD_Connection *c, Request &r, std::function<Answer()> work);
    void tick();
    std::vector<std::shared_ptr<Stream>> allStreams();
};

// ---- connections: the cap and the head deadline ---------------------------

void HttpServer::Impl::onConnection(void *cls, MHD_Connection *c, void **socketContext,
                                    MHD_ConnectionNotificationCode code) {
    auto *m = static_cast<Impl *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = m->connections.opened(info != nullptr ? info->connect_fd : -1);
        return;
    }
    if (*socketContext == nullptr) return;
    m->connections.closed(static_cast<Connection *>(*socketContext));
    *socketContext = nullptr;
}

// Hands out copies, so that callers work on the streams without holding streamMutex, which
// freeStream needs too.
std::vector<std::shared_ptr<Stream>> HttpServer::Impl::allStreams() {
    std::vector<std::shared_ptr<Stream>> all;
    std::lock_guard<std::mutex> lock(streamMutex);
    for (const auto &[raw, s] : streams) all.push_back(s);
    return all;
}

// Drops connections whose head did not come in time; wakes the streams for
// their probe.
void HttpServer::Impl::tick() {
    auto lastProbe = Clock::now();
    std::unique_lock<std::mutex> wait(tickMutex);
    while (!stopping) {
        // No predicate is needed: an early wake only makes a round come sooner, and a missed
        // notify delays the end by one tick at most.
        tickWake.wait_for(wait, kTick);
        const auto now = Clock::now();
        connections.expire(now);
        for (auto &s : allStreams()) s->noticeHangUp();
        // Hang-ups are looked for in each round, wakes are rarer: with wakeStreams at one second,
        // about each fourth round gets past this line.
        if (now - lastProbe < options.wakeStreams) continue;
        lastProbe = now;
        for (auto &s : allStreams()) s->wake();
    }
}

// ---- requests --------------------------------------------------------------

MHD_Result HttpServer::Impl::respond(MHD_Connection *c, const Answer &a) {
    // The body is copied because the Answer may be a temporary, or part of a Request that is freed
    // before the last byte is sent.
    MHD_Response *res =
        MHD_create_response_from_buffer(a.body.size(), const_cast<char *>(a.body.data()), MHD_RESPMEM_MUST_COPY);
    if (res == nullptr) return MHD_NO;
    addSecurityHeaders(res);
    MHD_add_response_header(res, "Content-Type", a.type.c_str());
    for (const auto &[name, value] : a.headers) MHD_add_response_header(res, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(c, a.status, res);
    // Gives up our own reference only; a queued response is kept by the library until it is sent.
    MHD_destroy_response(res);
    return queued;
}

// The head is whole: who asks, and may they.
MHD_Result HttpServer::Impl::first(MHD_Connection *c, Request &r) {
    const Admission a = options.admit(r.head);
    // Told of refused requests too: from here until requestDone the connection is in a request,
    // which neither the cap nor the head deadline cuts off.
    if (Connection *conn = connectionOf(c)) connections.headCame(conn, a.owner);
    if (!a.refusal) return MHD_YES;
    r.refused = true;
    return respond(c, *a.refusal);
}

// The library calls this several times per request: first with an empty context once the head is
// whole, then for each piece of the body, then with no data left. Setting uploadSize to 0 says
// that the piece was taken; what is left in it would be offered again.
MHD_Result HttpServer::Impl::onRequest(void *cls, MHD_Connection *c, const char *url, const char *method,
                                       const char *, const char *upload, size_t *uploadSize, void **context) {
    auto *m = static_cast<Impl *>(cls);
    auto *r = static_cast<Request *>(*context);
    if (r == nullptr) {
        r = new Request(HttpRequest(c, method, url));
        *context = r;
        return m->first(c, *r);
    }
    if (r->refused) {
        *uploadSize = 0;  // a refused request's body is read and dropped
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // Checked before the append, so the stored body stays within 1048576 bytes. With 1048000
        // stored, a piece of 1000 is dropped and the request marked; the rest is still read, and
        // the 413 goes out at the end.
        if (r->head.body_.size() + *uploadSize > kMaxBody) {
            r->tooLarge = true;
        } else {
            r->head.body_.append(upload, *uploadSize);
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
    return m->answer(c, *r);
}

// A stream goes before work, and work before a ready answer, when the handler sets more than one.
MHD_Result HttpServer::Impl::answer(MHD_Connection *c, Request &r) {
    Handling h = options.handle(r.head);
    if (h.stream) return queueStream(c, std::move(h.stream));
    if (h.work) return dispatch(c, r, std::move(h.work));
    return respond(c, h.answer);
}

void HttpServer::Impl::onCompleted(void *cls, MHD_Connection *c, void **context, MHD_RequestTerminationCode) {
    auto *m = static_cast<Impl *>(cls);
    delete static_cast<Request *>(*context);
    *context = nullptr;
    // Starts the idle time anew, so a kept-alive connection has the whole head deadline for its
    // next request.
    if (Connection *conn = connectionOf(c)) m->connections.requestDone(conn);
}

// The connection rests while a worker does the work; the worker's answer
// wakes it.
MHD_Result HttpServer::Impl::dispatch(MHD_Connection *c, Request &r, std::function<Answer()> work) {
    // A bare pointer will do: the Request lives until onCompleted, which does not come while the
    // connection is suspended, and stop joins the workers before it stops the library.
    Request *req = &r;
    const auto job = [req, c, work = std::move(work)] {
        Answer a = work();
        {
            std::lock_guard<std::mutex> l(req->mutex);
            req->answer = std::move(a);
            req->done = true;
        }
        // Has to be the last step: once resumed, the server's thread may answer and free the
        // Request.
        MHD_resume_connection(c);
    };
    // The suspension has to come before the job's resume, so it is handed to the pool along with
    // the job instead of being done after post returns.
    const auto rest = [req, c] {
        req->dispatched = true;
        MHD_suspend_connection(c);
    };
    // Once the server ends no worker takes a job: the request is answered
    // here, and no connection rests with nobody to wake it.
    if (!workers.post(job, rest)) return respond(c, errorAnswer("the service is ending", 503));
    return MHD_YES;
}

// ---- streams ---------------------------------------------------------------

ssize_t HttpServer::Impl::readStream(void *cls, uint64_t, char *buf, size_t max) {
    // Sends what is left of out before asking the body for more: 40000 bytes with room for 16384
    // go out as 16384, 16384 and 7232. The closing flag is looked at only when the body has
    // nothing to give, so waiting events still go out before the end.
    auto &s = *static_cast<Stream *>(cls);
    for (;;) {
        if (s.outPos < s.out.size()) {
            const size_t n = std::min(max, s.out.size() - s.outPos);
            memcpy(buf, s.out.data() + s.outPos, n);
            s.outPos += n;
            return static_cast<ssize_t>(n);
        }
        s.outPos = 0;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.gone) return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        bool ended = false;
        s.out = s.body->next(ended);
        if (ended) return MHD_CONTENT_READER_END_OF_STREAM;
        if (!s.out.empty()) continue;
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.closing) return MHD_CONTENT_READER_END_OF_STREAM;
        // A wake came while the stream was not resting. Asking the body again keeps news that
        // arrived just after next() returned nothing from lying there until another wake.
        if (s.woken) {
            s.woken = false;
            continue;
        }
        // Done under the same lock as the checks of closing and woken, so that no change to them
        // slips in between. Returning 0 without suspending would make the library call again at
        // once.
        s.suspended = true;
        MHD_suspend_connection(s.connection);
        return 0;
    }
}

void HttpServer::Impl::freeStream(void *cls) {
    auto *s = static_cast<Stream *>(cls);
    // Ended before the Stream is dropped, because the wake given to its source holds a bare
    // pointer to the Stream.
    s->body.reset();  // no more wakes from its source
    Impl &m = *static_cast<Impl *>(s->owner);
    std::lock_guard<std::mutex> lock(m.streamMutex);
    m.streams.erase(s);  // the last reference may be a probe's, which ends soon
}

MHD_Result HttpServer::Impl::queueStream(MHD_Connection *c, std::unique_ptr<StreamBody> body) {
    auto s = std::make_shared<Stream>();
    s->owner = this;
    s->connection = c;
    const MHD_ConnectionInfo *info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    s->fd = info != nullptr ? info->connect_fd : -1;
    s->body = std::move(body);
    Stream *raw = s.get();
    // A wake may come from here on, before the connection has ever rested; readStream finds it in
    // woken.
    s->body->listen([raw] { raw->wake(); });
    MHD_Response *res =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &Impl::readStream, raw, &Impl::freeStream);
    if (res == nullptr) return MHD_NO;  // never handed to the server: s ends here with its body
    {
        // Entered before the response is queued: if queueing fails, MHD_destroy_response drops the
        // last reference and runs freeStream, which takes the entry out again.
        std::lock_guard<std::mutex> lock(streamMutex);
        streams[raw] = s;
    }
    addSecurityHeaders(res);
    MHD_add_response_header(res, "Content-Type", "text/event-stream");
    // Asks a reverse proxy that honours this header to pass events on at once instead of gathering
    // them.
    MHD_add_response_header(res, "X-Accel-Buffering", "no");
    const MHD_Result queued = MHD_queue_response(c, 200, res);
    MHD_destroy_response(res);
    return queued;
}

// ---- the server ------------------------------------------------------------

HttpServer::HttpServer(HttpOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

HttpServer::~HttpServer() {
    stop();
    // Still ours only if serve did not hand it to the library.
    if (impl_->listenFd >= 0) close(impl_->listenFd);
}

bool HttpServer::bind(const std::string &host, int port, Listening *failure) {
    // A client that hangs up must not end the process.
    signal(SIGPIPE, SIG_IGN);
    Listening l = listenOn(host, port);
    if (l.fd < 0) {
        *failure = std::move(l);
        return false;
    }
    impl_->listenFd = l.fd;
    impl_->port = l.port;
    return true;
}

int HttpServer::port() const { return impl_->port; }

bool HttpServer::ending() const { return impl_->stopping; }

// Returns once the threads run. Without a bound socket, or when already serving, it does nothing;
// if the library does not start, the socket stays ours for the destructor to close.
void HttpServer::serve() {
    Impl &m = *impl_;
    if (m.listenFd < 0 || m.daemon != nullptr) return;
    // The server's own bound on connections lies above the cap, which acts
    // first, and below the descriptors the process may have.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    // A cap of 32 asks for 192 connections. With 1024 descriptors that stands; with 200 it becomes
    // 136, and with 128 or fewer 64.
    const unsigned limit = static_cast<unsigned>(
        std::min<rlim_t>(m.options.maxConnections * 4 + 64, files.rlim_cur > 128 ? files.rlim_cur - 64 : 64));
    m.daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::onRequest, &m, MHD_OPTION_LISTEN_SOCKET, m.listenFd, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
        MHD_OPTION_CONNECTION_LIMIT, limit,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::onCompleted, &m, MHD_OPTION_NOTIFY_CONNECTION, &Impl::onConnection, &m,
        MHD_OPTION_END);
    if (m.daemon == nullptr) return;
    m.listenFd = -1;  // the server closes it
    m.workers.start(m.options.workers);
    m.ticker = std::thread([&m] { m.tick(); });
}

void HttpServer::stop() {
    Impl &m = *impl_;
    // Only the first call does the work; a later one returns at once, even if the first is still
    // busy.
    if (m.stopping.exchange(true)) return;
    // From here on dispatch answers 503 instead of suspending a connection.
    m.workers.close();
    if (m.options.onStop) m.options.onStop();
    if (m.daemon == nullptr) return;
    // The workers finish what they hold, every resting stream wakes to end:
    // only then may the server stop.
    m.workers.join();
    m.tickWake.notify_all();
    // Joined before the streams are closed, so no tick is still touching them when the library
    // stops.
    if (m.ticker.joinable()) m.ticker.join();
    for (auto &s : m.allStreams()) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Set before the wake, so that the readStream call it brings about sees it and ends
            // the stream.
            s->closing = true;
        }
        s->wake();
    }
    MHD_stop_daemon(m.daemon);
    m.daemon = nullptr;
}

}  // namespace slhost::web
