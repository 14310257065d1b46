#include "daemon_settle.h"

#include <dirent.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "sl_paths.h"

namespace slhost {

namespace {
long long sizeOf(const std::string &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : 0;
}
}  // namespace

DaemonSettle::DaemonSettle(std::string logPath) : path_(std::move(logPath)) {}

void DaemonSettle::mark() { mark_ = sizeOf(path_); }

std::string DaemonSettle::tail() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return "";
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A log that shrank was started anew: all of it is new.
    if (static_cast<long long>(all.size()) < mark_) return all;
    return all.substr(static_cast<size_t>(mark_));
}

bool DaemonSettle::waitStartedOrReloaded(std::chrono::milliseconds limit) const {
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + limit;
    for (;;) {
        const std::string t = tail();
        if (t.find(stockdaemon::kStartedText) != std::string::npos ||
            t.find(stockdaemon::kReloadedText) != std::string::npos) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // A daemon just spawned may not carry its name yet; after a second,
        // none running means none will answer.
        if (now - start > std::chrono::seconds(1) && !daemonRuns()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool daemonRuns() {
    DIR *proc = opendir(sl::kProcPath);
    if (proc == nullptr) return false;
    bool found = false;
    while (const dirent *e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string(sl::kProcPath) + "/" + e->d_name + "/cmdline", std::ios::binary);
        std::string argv0;
        std::getline(in, argv0, '\0');
        const size_t slash = argv0.rfind('/');
        const std::string base = slash == std::string::npos ? argv0 : argv0.substr(slash + 1);
        // A zombie has an empty command line and is not running.
        if (base == sl::kDaemonName) {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

}  // namespace slhost
