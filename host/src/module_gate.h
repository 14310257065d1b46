// The one way to the module. Requests must reach it one at a time: the
// service's socket loop, its live views and the web page's server (on a
// thread of its own) all go through one gate whose lock serializes them.
//
// Contract for the other callers (the web page):
//  - run(request) takes a request Message as the socket carries it
//    (protocol.h) and returns its Reply (reply.h); Reply::json holds the
//    answer as one JSON object for every command that runs the module (init,
//    stop, add, set, del), with the daemon's verdict and the module's errors;
//    "list --json" and "status --json" give their JSON there (and no text).
//  - Safe to call from any thread; it blocks while another request runs.
#pragma once

#include <malloc.h>

#include <mutex>

#include "protocol.h"
#include "request_handler.h"

namespace slhost {

class ModuleGate {
public:
    explicit ModuleGate(RequestHandler &handler) : handler_(handler) {}
    ModuleGate(const ModuleGate &) = delete;
    ModuleGate &operator=(const ModuleGate &) = delete;

    Reply run(const Message &request) {
        std::lock_guard<std::mutex> hold(lock_);
        Reply r = handler_.handle(request);
        if (changes(request)) malloc_trim(0);
        return r;
    }
    // A live view's start ("Add") or end ("Del").
    Reply announce(int rule, int connection, const char *action) {
        std::lock_guard<std::mutex> hold(lock_);
        Reply r = handler_.announce(rule, connection, action);
        malloc_trim(0);
        return r;
    }
    std::string ruleMissing(int n) {
        std::lock_guard<std::mutex> hold(lock_);
        return handler_.ruleMissing(n);
    }
    // Anything else that calls the module, one at a time with the requests.
    template <typename F>
    auto locked(F f) {
        std::lock_guard<std::mutex> hold(lock_);
        return f();
    }
    bool shutdownAsked() {
        std::lock_guard<std::mutex> hold(lock_);
        return handler_.shutdownAsked();
    }

private:
    // A change's work (the file, the daemon's reload and verdict) is the
    // largest a request does; what it freed goes back to the system after
    // it, so that the service's resident size stays at what it holds.
    static bool changes(const Message &request) {
        if (request.empty()) return false;
        const std::string &c = request[0];
        return c == "add" || c == "set" || c == "del" || c == "init" || c == "stop";
    }

    RequestHandler &handler_;
    std::mutex lock_;
};

}  // namespace slhost
