#include "file_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "line_date.h"
#include "unique_fd.h"

namespace slhost {

const std::vector<std::string> &historyDirs(bool sandboxed) {
    static const std::vector<std::string> sandbox{"/var/log", "/tmp", "/run"};
    static const std::vector<std::string> system{"/var/log"};
    return sandboxed ? sandbox : system;
}

namespace {

FileNode identityOf(const struct stat &st) { return {st.st_dev, st.st_ino}; }

bool among(const FileNode &id, const std::vector<FileNode> &ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Whether the directory open at dir is one of dirs or lies below one: up by
// "..", which the file system resolves from where a link or a mount led, to
// the root, which is its own parent.
bool inDirs(int dir, const std::vector<FileNode> &dirs) {
    struct stat st{};
    if (fstat(dir, &st) != 0) return false;
    Fd at;
    // A path holds at most PATH_MAX / 2 levels.
    for (int depth = 0; depth < 2048; ++depth) {
        if (among(identityOf(st), dirs)) return true;
        Fd up(openat(at ? at.get() : dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat parent{};
        if (!up || fstat(up.get(), &parent) != 0 || identityOf(parent) == identityOf(st)) return false;
        at = std::move(up);
        st = parent;
    }
    return false;
}

// The bytes from `from` to `to`, as far as they can be read.
std::string readRange(int fd, off_t from, off_t to) {
    std::string out(static_cast<size_t>(to - from), '\0');
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = pread(fd, &out[got], out.size() - got, from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

FileHistory readFileHistory(const std::string &path, const HistoryPlaces &places, size_t maxLines, size_t maxBytes) {
    FileHistory h;
    h.refusal = kHistoryRefusal;
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash + 1 >= path.size()) return h;
    const std::string name = path.substr(slash + 1);
    if (name == "." || name == "..") return h;
    std::vector<FileNode> dirs;
    for (const std::string &d : places.dirs) {
        struct stat st{};
        if (stat(d.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) dirs.push_back(identityOf(st));
    }
    const Fd dir(open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !inDirs(dir.get(), dirs)) return h;
    // Looked at before it is opened: a device or a FIFO is never opened at all.
    constexpr int kNoLink = O_NOFOLLOW | O_CLOEXEC;
    const Fd node(openat(dir.get(), name.c_str(), O_PATH | kNoLink));
    if (!node) {
        if (errno == ENOENT) h.refusal = "no lines yet: " + path + " is not there (the daemon makes it with the rule's first message)";
        return h;
    }
    struct stat seen{};
    if (fstat(node.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) return h;
    const Fd file(openat(dir.get(), name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | kNoLink));
    struct stat st{};
    if (!file || fstat(file.get(), &st) != 0 || !(identityOf(st) == identityOf(seen))) return h;
    const std::vector<FileNode> held = places.daemonFiles ? places.daemonFiles() : std::vector<FileNode>{};
    if (!among(identityOf(st), held)) return h;

    h.refusal.clear();
    h.size = static_cast<uint64_t>(st.st_size);
    h.mtimeMs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const off_t from = st.st_size > static_cast<off_t>(maxBytes) ? st.st_size - static_cast<off_t>(maxBytes) : 0;
    const std::string bytes = readRange(file.get(), from, st.st_size);
    size_t at = 0;
    if (from > 0) {
        // The first line may have begun before the bytes read.
        const size_t end = bytes.find('\n');
        at = end == std::string::npos ? bytes.size() : end + 1;
        h.earlier = true;
    }
    std::vector<std::string> texts;
    // Whole lines only: one without its end is still being written.
    for (size_t end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
        texts.push_back(bytes.substr(at, end - at));
    }
    if (texts.size() > maxLines) {
        texts.erase(texts.begin(), texts.end() - static_cast<std::ptrdiff_t>(maxLines));
        h.earlier = true;
    }
    for (std::string &t : texts) {
        HistoryLine line;
        if (const std::optional<int64_t> s = lineDateBefore(t, st.st_mtim.tv_sec)) {
            line.timeMs = *s * 1000;
            line.dated = true;
            line.yearInferred = true;
        }
        line.text = std::move(t);
        h.lines.push_back(std::move(line));
    }
    return h;
}

}  // namespace slhost
