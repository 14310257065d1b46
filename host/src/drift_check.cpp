#include "drift_check.h"

#include <sys/stat.h>

#include <utility>

#include "ctl_answer.h"
#include "posix.h"
#include "stock_daemon.h"

namespace slhost {

namespace {

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

bool holds(const std::string &text, const char *part) { return text.find(part) != std::string::npos; }

}  // namespace

DriftCheck::DriftCheck(DriftCheckOptions options) : options_(std::move(options)) {
    // judged() calls this without a test, and an empty std::function would throw there.
    if (!options_.ask) options_.ask = ctlAnswer;
}

void DriftCheck::changed() {
    const std::lock_guard<std::mutex> hold(mutex_);
    lastChange_ = std::chrono::steady_clock::now();
}

std::string DriftCheck::startedOn(long pid) const {
    const std::string cmdline = slsys::readWhole(options_.procDir + "/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    // Each argument ends with a NUL: "x\0-f\0/a.conf\0" gives three, and the loop ends with no
    // empty fourth. A last argument without its NUL is still taken.
    for (size_t at = 0; at < cmdline.size();) {
        const size_t end = cmdline.find('\0', at);
        args.push_back(cmdline.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    static const std::string kLong = "--cfgfile=";
    // Starts at 1 to pass over the program's own name. The first match wins, and a "-f" with
    // nothing after it names no file.
    for (size_t i = 1; i < args.size(); ++i) {
        if ((args[i] == "-f" || args[i] == "--cfgfile") && i + 1 < args.size()) return args[i + 1];
        if (args[i].compare(0, kLong.size(), kLong) == 0) return args[i].substr(kLong.size());
    }
    return "";
}

// One file by what the file system says (links and bind mounts make many
// texts one file); by its text where either does not exist. A relative
// path is the daemon's, from its own working directory.
bool DriftCheck::sameFile(const std::string &given, long pid, const std::string &confPath) const {
    const std::string path =
        !given.empty() && given[0] != '/' ? options_.procDir + "/" + std::to_string(pid) + "/cwd/" + given : given;
    struct stat a{}, b{};
    // Both numbers are needed, as an inode number is unique only within its file system.
    if (stat(path.c_str(), &a) == 0 && stat(confPath.c_str(), &b) == 0) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return given == confPath;
}

Drift DriftCheck::judged(const std::string &confPath, const std::string &confText, bool found,
                         const std::vector<long> &pids) const {
    Drift d;
    for (long pid : pids) {
        const std::string file = startedOn(pid);
        // The stand-in's own daemon runs the copy, judged below.
        if (file.empty() || (!options_.standInCopy.empty() && file == options_.standInCopy)) continue;
        if (!sameFile(file, pid, confPath)) {
            d.state = kOtherFile;
            d.startedOn = file;
            d.why = "process " + std::to_string(pid) + " was started with -f " + file;
            return d;
        }
    }
    std::vector<std::string> argv{options_.ctlPath, "config", "--verify"};
    if (!options_.controlSocket.empty()) argv.push_back("--control=" + options_.controlSocket);
    std::string said;
    // The returned bool is not used: the words in said decide, and an empty text ends as
    // kNoAnswer.
    options_.ask(argv, &said);
    said = trimmed(said);
    // Tested before the matching words, so a text that holds both counts as a difference.
    const bool differs = holds(said, kVerifyDiffers);
    if (!differs && !holds(said, kVerifyMatches)) {
        d.state = kNoAnswer;
        d.why = said.empty() ? "syslog-ng-ctl gave no answer within " +
                                   std::to_string(std::chrono::seconds(kCtlAnswerLimit).count()) + " s"
                             : "syslog-ng-ctl: " + said;
        return d;
    }
    if (differs) {
        d.state = kDrifted;
        d.why = "the daemon's own check: " + said;
        return d;
    }
    if (!found) {
        d.state = kDrifted;
        d.why = confPath + " does not exist";
        return d;
    }
    if (!options_.standInCopy.empty()) {
        // A missing copy reads as "": never what the file makes.
        if (!stockdaemon::isCopyOf(slsys::readWhole(options_.standInCopy), confText)) {
            d.state = kDrifted;
            d.why = "the stand-in's copy " + options_.standInCopy + " was made from another text than " + confPath +
                    " holds now";
            return d;
        }
    }
    d.state = kRunsFile;
    return d;
}

Drift DriftCheck::check(const std::string &confPath, const std::string &confText, bool found,
                        const std::vector<long> &pids, const std::string &procFault) const {
    Drift d;
    if (pids.empty()) {
        // An empty list has two meanings: without a fault no daemon runs, with one nobody could
        // look.
        d.state = procFault.empty() ? kNotRunning : kCannotTell;
        if (!procFault.empty()) d.why = "cannot tell whether a daemon runs (" + procFault + ")";
        return d;
    }
    d = judged(confPath, confText, found, pids);
    // Only a drift can pass by itself as a change arrives; the other states are returned as they
    // are.
    if (d.state != kDrifted) return d;
    std::chrono::steady_clock::time_point last;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        last = lastChange_;
    }
    // The file of a change may still be on its way into the daemon.
    const auto since = std::chrono::steady_clock::now() - last;
    // A zero time point means that changed() was never called, so the drift stands.
    if (last != std::chrono::steady_clock::time_point{} && since < options_.settle) {
        d.state = kSettling;
        // The cast drops fractions, so 1 is added to land past the window: 300.4 ms into 1000
        // leaves 699.6, cut to 699, and 700 is given.
        d.recheckMs = std::chrono::duration_cast<std::chrono::milliseconds>(options_.settle - since).count() + 1;
    }
    return d;
}

}  // namespace slhost
