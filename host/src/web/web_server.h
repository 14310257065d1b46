// `serve --http`: the page for the rules and the live view, served from the
// running service over HTTP, with its files built in.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "change_feed.h"
#include "protocol.h"
#include "web/http_address.h"
#include "web/live_hub.h"

namespace slhost::web {

struct WebOptions {
    HttpAddress address;
    std::vector<std::string> names;  // host names the page answers as, beside its addresses
    // The page's road to the module: the service's one-at-a-time gate, for
    // one request or for several in one hold (a change and the file before
    // and after it).
    std::function<Reply(const Message &)> ask;
    std::function<std::vector<Reply>(const std::vector<Message> &)> askTogether;
    // Where live views come from.
    FeedOpener openFeed;
    // The service's changes, for the pages' rules-changed streams; null: none.
    ChangeFeed *changes = nullptr;
    // Those streams, one per open page, apart from the live views' streams.
    size_t maxChangeStreams = 16;
    std::vector<std::string> levels;  // the loaded module's level keywords, least severe first
    std::string controlSocket;  // the daemon's control socket, for the counters
    std::string ctlPath = "syslog-ng-ctl";
    std::string daemonLog;      // the daemon's own messages (the stand-in's record); empty: none
    // Requests that wait for the service run on these threads; everything
    // else (the files, refusals, the event streams) in the server's one loop.
    size_t workers = 6;
    // Connections beyond this drop the oldest that has not shown the token.
    size_t maxConnections = 256;
    // A request head has this long to arrive whole, on a new connection or
    // one kept open after a request.
    std::chrono::milliseconds headDeadline{10000};
    LiveLimits live;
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
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace slhost::web
