// A service that detaches from its terminal: the fork, the new session, and
// the words the service says at its start, which a detached service hands
// to the parent with its ready report.
#pragma once

#include <optional>
#include <string>

#include "unique_fd.h"

namespace slhost {

// What the service says at its start: on standard output, or, for a detached
// service, handed to the parent with the ready report.
class StartNotes {
public:
    explicit StartNotes(Fd readyFd) : readyFd_(std::move(readyFd)) {}
    void say(const std::string &line);
    // A failed start: the reason, to the parent or standard error; returns 1.
    int fail(const std::string &why);
    // Ready: a detached service's output goes nowhere from here on.
    void ready();

private:
    Fd readyFd_;
    std::string text_;
};

// Forks: the parent waits for the child's ready report and gives its exit
// code; the child, in a session of its own, gets the empty optional and the
// pipe's write end for its StartNotes.
std::optional<int> detach(Fd *readyFd);

// Standard input, output and error onto /dev/null.
void toDevNull();

}  // namespace slhost
