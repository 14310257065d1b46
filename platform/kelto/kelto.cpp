// Host stand-in of the platform's process library.
#include "kelto.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kMaxArgs = 64;
constexpr size_t kLineMax = 1024;

// Splits line (modified in place) on blanks; argv ends with a null.
size_t splitArgs(char *line, char *argv[], size_t cap) {
    size_t n = 0;
    char *save = nullptr;
    for (char *word = strtok_r(line, " ", &save); word != nullptr && n + 1 < cap;
         word = strtok_r(nullptr, " ", &save)) {
        argv[n++] = word;
    }
    argv[n] = nullptr;
    return n;
}

// The program name of a process: the first blank-separated word of its first
// argument, as the module's own lookup reads it.
bool programName(long pid, char *out, size_t size) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
    FILE *f = fopen(path, "re");
    if (f == nullptr) return false;
    char line[256] = {};
    const bool got = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!got) return false;
    const char *start = line;
    while (*start == ' ') ++start;
    size_t len = strcspn(start, " ");
    if (len == 0 || len >= size) return false;
    memcpy(out, start, len);
    out[len] = '\0';
    return true;
}

}  // namespace

extern "C" {

int kelto_spawn(const char *cmdline, int flags, int *child) {
    (void)flags;
    if (cmdline == nullptr) return EINVAL;
    char line[kLineMax];
    if (snprintf(line, sizeof line, "%s", cmdline) >= static_cast<int>(sizeof line)) return E2BIG;
    char *argv[kMaxArgs];
    if (splitArgs(line, argv, kMaxArgs) == 0) return EINVAL;

    // The child reports a failed exec through a pipe that closes on a good one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return errno != 0 ? errno : EIO;
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        close(report[0]);
        close(report[1]);
        return err != 0 ? err : EAGAIN;
    }
    if (pid == 0) {
        close(report[0]);
        execvp(argv[0], argv);
        const int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got > 0) {
        waitpid(pid, nullptr, 0);  // the failed child is ours to reap
        errno = err;
        return err != 0 ? err : ENOEXEC;
    }
    if (child != nullptr) *child = static_cast<int>(pid);
    return 0;
}

int kelto_killAll(const char *name, int sig) {
    if (name == nullptr) return -1;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return -1;
    const long self = static_cast<long>(getpid());
    int signalled = 0;
    while (const struct dirent *entry = readdir(proc)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
        char program[256];
        if (!programName(pid, program, sizeof program) || strcmp(program, name) != 0) continue;
        if (kill(static_cast<pid_t>(pid), sig) == 0) ++signalled;
    }
    closedir(proc);
    return signalled;
}

}  // extern "C"
