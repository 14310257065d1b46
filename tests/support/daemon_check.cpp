#include "daemon_check.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "files.h"
#include "stock_daemon.h"

namespace sltest {

namespace {
DaemonVerdict runDaemon(const std::string &confFile, const std::string &workDir, bool preprocess) {
    DaemonVerdict verdict{false, false, "", ""};
    const std::string daemon = stockdaemon::daemonPath();
    if (access(daemon.c_str(), X_OK) != 0) return verdict;
    verdict.available = true;

    const std::string adapted = workDir + "/stock-daemon.conf";
    const std::string output = workDir + "/stock-daemon.out";
    const std::string result = workDir + "/stock-daemon.preprocessed";
    writeFile(adapted, stockdaemon::adapt(readFile(confFile)));
    unlink(result.c_str());
    const std::string mode = preprocess ? "--preprocess-into=" + result : "--syntax-only";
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
        execl(daemon.c_str(), daemon.c_str(), mode.c_str(), "-f", adapted.c_str(), persist.c_str(),
              pidfile.c_str(), control.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    if (pid >= 0) {
        // A harness's periodic alarm (libFuzzer's -timeout) interrupts the
        // wait; the daemon is still running, not missing.
        do {
            waited = waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
    }
    if (waited != pid) {
        verdict.output = "could not run " + daemon;
        return verdict;
    }
    verdict.accepted = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    verdict.output = daemon + " " + mode + " on " + adapted + ":\n" + readFile(output);
    if (preprocess && verdict.accepted) verdict.preprocessed = readFile(result);
    return verdict;
}
}  // namespace

DaemonVerdict checkWithDaemon(const std::string &confFile, const std::string &workDir) {
    return runDaemon(confFile, workDir, false);
}

DaemonVerdict preprocessWithDaemon(const std::string &confFile, const std::string &workDir) {
    return runDaemon(confFile, workDir, true);
}

}  // namespace sltest
