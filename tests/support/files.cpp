/*
 * Handles whole files, directory chains, socket nodes and trees by path, keeping no state between
 * calls. Reading, writing and creating throw std::runtime_error with the path when an open, mkdir
 * or bind fails, while removeTree reports nothing. Making a socket node changes the process's
 * working directory for a moment, so no other thread may rely on relative paths meanwhile.
 */
#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sltest {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool fileExists(const std::string &path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

void makeDirs(const std::string &path) {
    std::string at;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/') at = "";
    while (std::getline(parts, part, '/')) {
        // Doubled or trailing slashes give empty parts: /a//b/ makes /a, then /a/b.
        if (part.empty()) continue;
        at += "/" + part;
        if (mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("mkdir failed: " + at);
        }
    }
}

void makeSocketFile(const std::string &path) {
    // Bound from inside its directory: a scratch path may be longer than a
    // socket address holds.
    const size_t slash = path.rfind('/');
    // For a path such as /s, substr would give an empty name, which chdir refuses.
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The zeroed address and the limit of one byte less keep the name null-terminated.
    path.copy(addr.sun_path, sizeof addr.sun_path - 1, slash + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool bound = false;
    if (fd >= 0 && here >= 0 && chdir(dir.c_str()) == 0) {
        bound = bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        if (fchdir(here) != 0) bound = false;
    }
    if (here >= 0) close(here);
    if (fd >= 0) close(fd);
    if (!bound) throw std::runtime_error("cannot make the socket " + path);
}

void removeTree(const std::string &path) {
    struct stat st {};
    // lstat again: a link to a directory is unlinked itself and its target is left alone.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        chmod(path.c_str(), 0755);  // tests may have made it read-only
        if (DIR *dir = opendir(path.c_str())) {
            while (const dirent *entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name == "." || name == "..") continue;
                removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        // rmdir needs an empty directory, so the entries go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

}  // namespace sltest
