// The page's live views: each a `live N` connection to the service's own
// socket, as the command line's `slhost live` makes.
#pragma once

#include <string>

#include "protocol.h"
#include "web/live_hub.h"

namespace slhost::web {

class ServiceLink {
public:
    explicit ServiceLink(std::string socketPath) : path_(std::move(socketPath)) {}
    // A connected socket with the request sent, or -1 (error says why).
    int open(const Message &request, std::string *error) const;
    // A live view's feed of rule's lines.
    FeedOpened openFeed(int rule) const;

private:
    std::string path_;
};

}  // namespace slhost::web
