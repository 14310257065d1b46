/*
 * Answers questions about processes from a tree laid out like /proc. scanProcesses makes the one
 * walk over the pids; the name filter, the memory sum and the open file search build on its list
 * and go back to a pid's directory for more. Nothing is kept between calls, so an answer is a
 * snapshot that may already be old. A process that vanishes midway is passed over, not reported as
 * a fault.
 */
#include "proc_scan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "posix.h"

namespace slhost {

namespace {
// A process may exit while its files are read: what could not be read is "".
std::string slurp(const std::string &path) { return slsys::readWhole(path); }

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never reaches
// closedir.
struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};
}  // namespace

std::vector<ProcessInfo> scanProcesses(const std::string &procDir, std::string *fault) {
    std::vector<ProcessInfo> out;
    const std::unique_ptr<DIR, DirCloser> proc(opendir(procDir.c_str()));
    // Written on success too, so that text left from an earlier scan is not taken for a fault.
    if (fault != nullptr) *fault = !proc ? procDir + ": " + strerror(errno) : "";
    if (!proc) return out;
    while (const dirent *e = readdir(proc.get())) {
        char *end = nullptr;
        const long pid = strtol(e->d_name, &end, 10);
        // The whole name must be a positive number: "self" has no digits to convert, and a name
        // with anything after its digits leaves end short of the terminator.
        if (end == e->d_name || *end != '\0' || pid <= 0) continue;
        const std::string dir = procDir + "/" + e->d_name;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        const std::string stat = slurp(dir + "/stat");
        // Searching from the end copes with a comm that holds parentheses: "7 (a) b) S 1" leaves "
        // S 1", so state is S and parent 1. A stat that could not be read has no ")" and the
        // process is skipped.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        ProcessInfo info;
        info.pid = static_cast<pid_t>(pid);
        std::istringstream rest(stat.substr(close + 1));
        long parent = 0;
        rest >> info.state >> parent;
        info.parent = static_cast<pid_t>(parent);
        const std::string cmdline = slurp(dir + "/cmdline");
        // Arguments are separated by NUL bytes. An empty cmdline gives an empty argv0, which
        // processesNamed never matches.
        info.argv0 = cmdline.substr(0, cmdline.find('\0'));
        out.push_back(info);
    }
    return out;
}

std::string baseName(const std::string &argv0) {
    const size_t slash = argv0.rfind('/');
    return slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
}

std::vector<ProcessInfo> processesNamed(const std::string &name, const std::string &procDir, std::string *fault) {
    std::vector<ProcessInfo> out;
    for (const ProcessInfo &p : scanProcesses(procDir, fault)) {
        // Whole components are compared, so "syslog-ng-ctl" does not count as "syslog-ng".
        if (p.state != 'Z' && !p.argv0.empty() && baseName(p.argv0) == name) out.push_back(p);
    }
    return out;
}

long long residentKilobytes(const std::vector<pid_t> &roots, const std::string &procDir) {
    if (roots.empty()) return -1;
    const std::vector<ProcessInfo> all = scanProcesses(procDir);
    // With root 10 and the list 12 (parent 11), 11 (parent 10), the first pass adds 11, the second
    // 12, and the third finds nothing and ends the loop. The test for pids already counted keeps a
    // child that is also a root from being summed twice.
    std::vector<pid_t> counted(roots);
    // Parents before children is not the order /proc gives: take the children of the counted until none is new.
    for (bool grew = true; grew;) {
        grew = false;
        for (const ProcessInfo &p : all) {
            const bool below = std::find(counted.begin(), counted.end(), p.parent) != counted.end();
            if (below && std::find(counted.begin(), counted.end(), p.pid) == counted.end()) {
                counted.push_back(p.pid);
                grew = true;
            }
        }
    }
    long long total = -1;
    for (pid_t pid : counted) {
        const std::string status = slurp(procDir + "/" + std::to_string(pid) + "/status");
        // The newline ties the match to the start of a line, and the 7 skips the matched text
        // itself. strtoll then passes the blanks and stops before the unit.
        const size_t at = status.find("\nVmRSS:");
        if (at == std::string::npos) continue;  // gone, or a kernel thread
        total = (total < 0 ? 0 : total) + strtoll(status.c_str() + at + 7, nullptr, 10);
    }
    return total;
}

std::vector<FileNode> filesHeldBy(const std::string &name, const std::string &procDir) {
    std::vector<FileNode> out;
    for (const ProcessInfo &p : processesNamed(name, procDir)) {
        const std::string fds = procDir + "/" + std::to_string(p.pid) + "/fd";
        const std::unique_ptr<DIR, DirCloser> dir(opendir(fds.c_str()));
        if (!dir) continue;
        while (const dirent *e = readdir(dir.get())) {
            char *end = nullptr;
            const long fd = strtol(e->d_name, &end, 10);
            // Leaves out "." and ".." as well as descriptors 0 to 2. A file open through two
            // descriptors is listed twice.
            if (end == e->d_name || *end != '\0' || fd <= 2) continue;
            // The entry leads to the open file itself, whatever its path now.
            struct stat st{};
            if (stat((fds + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back({st.st_dev, st.st_ino});
        }
    }
    return out;
}

}  // namespace slhost
