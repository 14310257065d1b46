// `serve --http`: the page for the rules and the live view, served from the
// running service over HTTP, with its files built in.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol.h"
#include "web/http_address.h"

namespace slhost::web {

struct WebOptions {
    HttpAddress address;
    // The page's road to the module: the service's one-at-a-time gate. Live
    // views go through the service's own socket, as `slhost live` does.
    std::function<Reply(const Message &)> ask;
    std::string serviceSocket;
    std::string dbPath;
    std::string modulePath;     // for the module's level keywords
    std::string controlSocket;  // the daemon's control socket, for the counters
    std::string ctlPath = "syslog-ng-ctl";
    size_t threads = 12;        // live streams plus requests
    size_t maxViews = 4;
};

class WebServer {
public:
    explicit WebServer(WebOptions options);
    ~WebServer();  // stops
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Binds the address (url() is known from here on); false with the reason
    // in error. serve() then answers requests on threads of its own.
    bool bind(std::string *error);
    void serve();
    void stop();
    // "http://127.0.0.1:8080/?token=..."
    std::string url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slhost::web
