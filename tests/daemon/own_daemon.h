// A daemon that a test starts itself on a file of its own, with private
// state beside it, and ends when it goes out of scope.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_env.h"
#include "files.h"
#include "stock_daemon.h"

namespace sldaemon {

// A daemon of this test's own on a file written here, with private state.
class OwnDaemon {
public:
    explicit OwnDaemon(const std::string &conf) {
        static int made = 0;
        dir_ = workDir() + "/own" + std::to_string(++made);
        sltest::makeDirs(dir_);
        const std::string file = dir_ + "/own.conf";
        sltest::writeFile(file, conf);
        output_ = dir_ + "/own.out";
        const std::vector<std::string> args{
            stockdaemon::daemonPath(), "-F", "-f", file, "--persist-file=" + dir_ + "/p.persist",
            "--pidfile=" + dir_ + "/p.pid", "--control=" + dir_ + "/p.ctl"};
        pid_ = fork();
        if (pid_ == 0) {
            FILE *out = fopen(output_.c_str(), "w");
            if (out != nullptr) {
                dup2(fileno(out), STDOUT_FILENO);
                dup2(fileno(out), STDERR_FILENO);
            }
            std::vector<char *> argv;
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~OwnDaemon() {
        if (pid_ > 0 && !ended()) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    OwnDaemon(const OwnDaemon &) = delete;
    OwnDaemon &operator=(const OwnDaemon &) = delete;
    // Whether it ended (it refused its file); reaped then.
    bool ended() {
        if (reaped_) return true;
        if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
        reaped_ = true;
        return true;
    }
    std::string output() const { return contents(output_); }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_;
    std::string output_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// A daemon that refuses its file ends at once; one that takes it runs on.
inline bool daemonRunsOn(const std::string &conf, std::string *said) {
    OwnDaemon daemon(conf);
    const bool ended = waitFor([&] { return daemon.ended(); }, std::chrono::seconds(2));
    *said = daemon.output();
    return !ended;
}

}  // namespace sldaemon
