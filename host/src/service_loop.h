// The service's socket loop: the listening socket, the signals that end the
// service, and its clients' requests, each read and answered without waiting
// on any one client, run one at a time through the gate.
#pragma once

#include <string>

#include "unique_fd.h"

namespace slhost {

class LiveViews;
class ModuleGate;

// The service's socket, bound for the life of the object. A socket left by
// a service that died is taken over; a live one is not (std::runtime_error).
class Listener {
public:
    explicit Listener(const std::string &path);
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;
    int fd() const { return fd_.get(); }

private:
    std::string path_;
    Fd fd_;
    bool bound_ = false;
};

// SIGTERM and SIGINT ask the loop to end; they and SIGCHLD wake it through
// wakeFd, the write end of a non-blocking pipe.
void installSignals(int wakeFd);

// Collects every child that has ended.
void reapChildren();

// Requests, one at a time through the gate, and live views alongside, until
// a signal or a client ends the service. wakeFd is the read end of the pipe
// that installSignals was given.
void serveUntilEnd(const Listener &listener, int wakeFd, ModuleGate &gate, LiveViews &views);

}  // namespace slhost
