// What slhost's processes write while nothing changes, for the idle-write
// test and its benchmark: the bytes each process below a service gave the
// storage layer (write_bytes of /proc/PID/io), and the files of a state
// directory that changed. The daemon's own processes and files (its log
// lines, the stand-in's records) are counted apart.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "posix.h"
#include "proc_scan.h"

namespace slhosttest {

// write_bytes of every process at or below root whose program is slhost
// (the service, its sandbox's first process and whatever it forks), and of
// the others (the daemon and its stand-in) apart.
struct ProcessWrites {
    unsigned long long slhost = 0;
    unsigned long long daemon = 0;
    std::map<pid_t, std::string> seen;  // pid: program, every process counted
};

inline unsigned long long writeBytesOf(pid_t pid) {
    const std::string io = slsys::readWhole("/proc/" + std::to_string(pid) + "/io");
    const size_t at = io.find("\nwrite_bytes: ");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 14));
}

inline ProcessWrites processWrites(pid_t root) {
    const std::vector<slhost::ProcessInfo> all = slhost::scanProcesses();
    std::map<pid_t, pid_t> parent;
    for (const slhost::ProcessInfo &p : all) parent[p.pid] = p.parent;
    ProcessWrites w;
    for (const slhost::ProcessInfo &p : all) {
        bool below = p.pid == root;
        for (pid_t up = p.parent; !below && up > 1; up = parent.count(up) != 0 ? parent[up] : 0) below = up == root;
        if (!below || p.state == 'Z') continue;
        const unsigned long long bytes = writeBytesOf(p.pid);
        (slhost::baseName(p.argv0) == "slhost" ? w.slhost : w.daemon) += bytes;
        w.seen[p.pid] = p.argv0;
    }
    return w;
}

// Every regular file below dir with its size and change time.
struct FileMark {
    long long size;
    long long changedNs;
    bool operator!=(const FileMark &o) const { return size != o.size || changedNs != o.changedNs; }
};
using Files = std::map<std::string, FileMark>;

inline void listFiles(const std::string &dir, Files &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return;
    for (dirent *e; (e = readdir(d)) != nullptr;) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            listFiles(path, out);
        } else if (S_ISREG(st.st_mode)) {
            out[path] = {static_cast<long long>(st.st_size),
                         static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        }
    }
    closedir(d);
}

// The files that the daemon writes itself: the rules' files and its own
// lines below /var/log, and the stand-in's records below /run.
inline bool daemonsFile(const std::string &state, const std::string &path) {
    const std::string root = state + "/sandbox/root";
    return path.rfind(root + "/var/log/", 0) == 0 || path.rfind(root + "/run/stock-syslog-ng/", 0) == 0;
}

struct FileChanges {
    std::vector<std::string> service;  // changed, made or gone: not the daemon's
    std::vector<std::string> daemon;
};

inline FileChanges changedFiles(const std::string &state, const Files &before, const Files &after) {
    FileChanges c;
    auto note = [&](const std::string &path) { (daemonsFile(state, path) ? c.daemon : c.service).push_back(path); };
    for (const auto &[path, mark] : after) {
        const auto was = before.find(path);
        if (was == before.end() || was->second != mark) note(path);
    }
    for (const auto &[path, mark] : before) {
        if (after.count(path) == 0) note(path);
    }
    return c;
}

}  // namespace slhosttest
