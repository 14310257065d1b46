#include "detach.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace slhost {

namespace {

// Tells the parent of a detached service how the start went: a NUL byte and
// what the service says at its start for ready, else the reason. One write of
// less than a pipe's atomic size, so the parent reads it whole.
void report(Fd fd, const std::string &text) {
    if (!fd) return;
    ssize_t ignored = write(fd.get(), text.data(), text.size());
    (void)ignored;
}

int waitForChild(Fd readFd, pid_t child) {
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(readFd.get(), buf, sizeof buf)) != 0) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        text.append(buf, static_cast<size_t>(got));
        // Ready: the notes come between two NUL bytes (the sandbox's other
        // processes hold the pipe too, so its end never comes).
        if (text[0] == '\0' && text.size() > 1 && text.back() == '\0') break;
    }
    readFd.reset();
    if (text.empty() || text[0] != '\0') {
        fprintf(stderr, "%s", text.empty() ? "slhost: the service ended before it was ready\n" : text.c_str());
        waitpid(child, nullptr, 0);
        return 1;
    }
    printf("%sslhost: service detached (pid %ld)\n", text.substr(1, text.size() - 2).c_str(),
           static_cast<long>(child));
    return 0;
}

}  // namespace

void toDevNull() {
    const Fd nul(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!nul) return;
    for (int fd : {0, 1, 2}) dup2(nul.get(), fd);
}

void StartNotes::say(const std::string &line) {
    if (readyFd_) {
        text_ += line + "\n";
    } else {
        printf("%s\n", line.c_str());
        fflush(stdout);
    }
}

int StartNotes::fail(const std::string &why) {
    const std::string line = "slhost: " + why + "\n";
    if (readyFd_) {
        report(std::move(readyFd_), line);
    } else {
        fputs(line.c_str(), stderr);
    }
    return 1;
}

void StartNotes::ready() {
    if (!readyFd_) return;
    report(std::move(readyFd_), std::string(1, '\0') + text_ + std::string(1, '\0'));
    toDevNull();
}

std::optional<int> detach(Fd *readyFd) {
    slsys::Pipe ready;
    if (!slsys::makePipe(&ready)) {
        perror("slhost: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        perror("slhost: fork");
        return 1;
    }
    if (child > 0) {
        ready.write.reset();
        return waitForChild(std::move(ready.read), child);
    }
    *readyFd = std::move(ready.write);
    setsid();
    return std::nullopt;
}

}  // namespace slhost
