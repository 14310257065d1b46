// The page's transport: libmicrohttpd behind a listening socket, with the
// connection cap, the head deadline, body intake, the security headers, the
// worker pool and event streams. It knows nothing of what it serves: an
// admission hook says who may ask, a handler what each request gets.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "web/answer.h"
#include "web/listen_socket.h"

struct MHD_Connection;

namespace slhost::web {

// A request whose head has come: what admission and handlers read of it.
class HttpRequest {
public:
    HttpRequest(MHD_Connection *connection, std::string method, std::string path)
        : connection_(connection), method_(std::move(method)), path_(std::move(path)) {}
    const std::string &method() const { return method_; }
    const std::string &path() const { return path_; }
    const std::string &body() const { return body_; }
    // "" when the head has no such header.
    std::string header(const char *name) const;
    // The query's argument, when the address has it.
    std::optional<std::string> query(const char *name) const;

private:
    friend class HttpServer;
    MHD_Connection *connection_;
    std::string method_;
    std::string path_;
    std::string body_;
};

// A body sent as it comes (an event stream).
class StreamBody {
public:
    virtual ~StreamBody() = default;
    // The server hands over how to wake it, before it first asks for bytes;
    // call it from any thread when there may be more to send.
    virtual void listen(std::function<void()> wake) = 0;
    // What to send next: "" when nothing waits (the connection rests until
    // woken); ended once the body is done.
    virtual std::string next(bool &ended) = 0;
};

// How a request is answered: at once, by a worker, or as a stream.
struct Handling {
    Answer answer;
    std::function<Answer()> work;
    std::unique_ptr<StreamBody> stream;
};

struct Admission {
    std::optional<Answer> refusal;  // none: admitted
    bool owner = false;             // it has shown the token: the cap never drops its connection
};

struct HttpOptions {
    // Requests that wait for the handler's work run on these threads;
    // everything else in the server's one loop.
    size_t workers = 6;
    // Connections beyond this drop the oldest whose requests were never the owner's.
    size_t maxConnections = 256;
    // A request head has this long to arrive whole, on a new connection or
    // one kept open after a request.
    std::chrono::milliseconds headDeadline{10000};
    // Resting streams are woken this often to write: a write is how a
    // server learns that the other side has gone.
    std::chrono::milliseconds wakeStreams{1000};
    std::function<Admission(const HttpRequest &)> admit;
    std::function<Handling(const HttpRequest &)> handle;
    // Once stop() has begun, before the workers are let go: what must end
    // first (so that the streams get their end).
    std::function<void()> onStop;
};

class HttpServer {
public:
    explicit HttpServer(HttpOptions options);
    ~HttpServer();  // stops
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Listens on an IPv4 address; the socket is the server's from here on.
    // false with the reason in failure when it cannot.
    bool bind(const std::string &host, int port, Listening *failure);
    int port() const;
    // Answers requests on threads of its own.
    void serve();
    // The workers finish what they hold, every stream ends, the server stops.
    void stop();
    // stop() has begun: no new work is taken.
    bool ending() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slhost::web
