#include "daemon_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "files.h"

namespace sltest {

namespace {
std::string findDaemon() {
    std::string dirs = "/usr/sbin:/usr/bin:/sbin:/bin";
    if (const char *path = getenv("PATH")) dirs = std::string(path) + ":" + dirs;
    std::stringstream parts(dirs);
    std::string dir;
    while (std::getline(parts, dir, ':')) {
        const std::string candidate = dir + "/syslog-ng";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}
}  // namespace

std::string adaptForStockDaemon(const std::string &bytes) {
    static const std::regex sizeLimit(" file_size_limit\\(-?[0-9]+\\)");
    return "@version: 3.0\n" + std::regex_replace(bytes, sizeLimit, "");
}

DaemonVerdict checkWithDaemon(const std::string &confFile, const std::string &workDir) {
    DaemonVerdict verdict{false, false, ""};
    const std::string daemon = findDaemon();
    if (daemon.empty()) return verdict;
    verdict.available = true;

    const std::string adapted = workDir + "/stock-daemon.conf";
    const std::string output = workDir + "/stock-daemon.out";
    writeFile(adapted, adaptForStockDaemon(readFile(confFile)));
    const std::string persist = "--persist-file=" + workDir + "/daemon.persist";
    const std::string pidfile = "--pidfile=" + workDir + "/daemon.pid";
    const std::string control = "--control=" + workDir + "/daemon.ctl";

    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execl(daemon.c_str(), "syslog-ng", "--syntax-only", "-f", adapted.c_str(), persist.c_str(),
              pidfile.c_str(), control.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        verdict.output = "could not run " + daemon;
        return verdict;
    }
    verdict.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    verdict.output = "syslog-ng --syntax-only on " + adapted + ":\n" + readFile(output);
    return verdict;
}

}  // namespace sltest
