// The processes of this PID namespace as /proc lists them: one scanner for
// the daemon lookups and the status.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace slhost {

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';   // as /proc/<pid>/stat gives it; 'Z' for a zombie
    std::string argv0;  // the first argument, whole
};

// Every process whose entry can be read; procDir is /proc but for tests.
// fault, when given, says why procDir itself could not be read ("" when it
// could): no process found is then no answer, not "none runs".
std::vector<ProcessInfo> scanProcesses(const std::string &procDir = "/proc", std::string *fault = nullptr);

// The last path component of an argument: "syslog-ng" for "/usr/sbin/syslog-ng".
std::string baseName(const std::string &argv0);

// The live (not zombie) processes whose first argument's last component is name.
std::vector<ProcessInfo> processesNamed(const std::string &name, const std::string &procDir = "/proc",
                                        std::string *fault = nullptr);

// The resident size (VmRSS, kB) of the processes given and of every process
// below them (the stand-in's daemon is its child); -1 when none could be read.
long long residentKilobytes(const std::vector<pid_t> &roots, const std::string &procDir = "/proc");

// The regular files that the processes named `name` hold open, by device
// and inode, their standard streams aside (a captured output is not one of
// the files they write for their rules).
struct FileNode {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileNode &o) const { return dev == o.dev && ino == o.ino; }
};
std::vector<FileNode> filesHeldBy(const std::string &name, const std::string &procDir = "/proc");

}  // namespace slhost
