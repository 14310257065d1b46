/*
 * Forks a tool, collects its output from a pipe until end of file or a deadline, then reaps it.
 * End of file and exit status 0 are both needed for success.
 */
#include "ctl_answer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "unique_fd.h"

namespace slhost {

bool ctlAnswer(const std::vector<std::string> &argv, std::string *out) {
    slsys::Pipe pipe;
    if (!slsys::makePipe(&pipe)) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(pipe.write.get(), 1);
        dup2(pipe.write.get(), 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp() fails; 127 then makes the parent return false. _exit() skips
        // the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent's own write end must go, or the pipe would never reach end of file.
    pipe.write.reset();
    // One deadline for the whole answer: output arriving in pieces does not extend it.
    const auto end = std::chrono::steady_clock::now() + kCtlAnswerLimit;
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{pipe.read.get(), POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[8192];
        const ssize_t got = read(pipe.read.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ended = true;
            break;
        }
        out->append(buf, static_cast<size_t>(got));
    }
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace slhost
