// A real `slhost serve --http 0` in its sandbox for the benchmarks that run
// against one: started and stopped, asked through its socket and its page,
// and its own process (the one inside the sandbox) found.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol.h"
#include "web_load.h"

namespace slhosttest {

// A file that cannot be opened gives an empty string, which lets start() poll for output not yet
// written and servicePid() pass over a process that has just ended.
inline std::string slurp(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Searches the text without parsing it: in {"id":"ab"} the key id matches at 1, its six-character
// pattern ends at 7, and the value runs to the quote at 9, giving ab. A missing key, or a space
// after the colon, gives an empty string; an escaped quote ends the value early.
inline std::string jsonText(const std::string &body, const std::string &key) {
    const std::string k = "\"" + key + "\":\"";
    const size_t at = body.find(k);
    return at == std::string::npos ? "" : body.substr(at + k.size(), body.find('"', at + k.size()) - at - k.size());
}

struct Service {
    pid_t outer = -1;
    std::string state;
    int port = 0;
    std::vector<std::string> owner;

    bool start(const std::string &slhost, const std::string &dir) {
        state = dir + "/s";
        const std::string out = dir + "/serve.out";
        fflush(stdout);  // else the child's freopen writes what is buffered again
        fflush(stderr);
        outer = fork();
        if (outer == 0) {
            if (freopen(out.c_str(), "w", stdout) == nullptr || freopen((dir + "/serve.err").c_str(), "w", stderr) == nullptr) _exit(127);
            execl(slhost.c_str(), slhost.c_str(), "--state-dir", state.c_str(), "serve", "--http", "0", nullptr);
            // Reached when execl fails; _exit leaves the stdio buffers copied from the parent
            // unflushed.
            _exit(127);
        }
        std::string url;
        // Up to 300 waits of 100 ms, about 30 seconds. A child that exits early is not noticed
        // before that, and after a failure outer stays set, so stop() still reaps it.
        for (int i = 0; i < 300 && url.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::string text = slurp(out);
            const size_t at = text.find("page at ");
            // The newline must be there too, or a half-written line could give a cut-off token.
            // The 8 below is the length of "page at ".
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                url = text.substr(at + 8, text.find('\n', at) - at - 8);
            }
        }
        if (url.empty()) {
            fprintf(stderr, "slhost serve did not start; see %s\n", out.c_str());
            return false;
        }
        const std::string hostPort = url.substr(7, url.find('/', 7) - 7);
        port = atoi(hostPort.substr(hostPort.find(':') + 1).c_str());
        const std::string token = url.substr(url.find("token=") + 6);
        owner = {"Host: " + hostPort, "Cookie: slhost_token=" + token, "X-Slhost-Token: " + token};
        return true;
    }

    void stop() {
        // Also makes a second stop() harmless: kill() with -1 would signal every process this user
        // may signal.
        if (outer <= 0) return;
        kill(outer, SIGTERM);
        waitpid(outer, nullptr, 0);
        outer = -1;
    }

    // One request on the socket; the exit code, or -1 without an answer.
    int ask(const slhost::Message &request) const {
        slsys::Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        const std::string path = state + "/run/socket";
        // The path must leave room for its closing zero byte, which the copy below includes: with
        // Linux's 108-byte sun_path, 107 characters still fit.
        if (!fd || path.size() >= sizeof at.sun_path) return -1;
        memcpy(at.sun_path, path.c_str(), path.size() + 1);
        if (connect(fd.get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0) return -1;
        slhost::Message answer;
        slhost::Reply reply;
        if (!slhost::writeMessage(fd.get(), request) || !slhost::readMessage(fd.get(), answer) ||
            !slhost::decodeReply(answer, reply)) {
            return -1;
        }
        return reply.exitCode;
    }

    // Sends the owner headers that start() filled in, so it needs a start() that returned true.
    HttpAnswer page(const std::string &method, const std::string &path, const std::string &body = "") const {
        return httpRequest(port, method, path, owner, body, std::chrono::seconds(30));
    }

    // The process that holds the data model open: the service itself, inside
    // the sandbox (the outer process only waits for it).
    pid_t servicePid() const {
        const std::string db = state + "/datamodel.db";
        DIR *proc = opendir("/proc");
        pid_t found = -1;
        for (dirent *e; proc != nullptr && found < 0 && (e = readdir(proc)) != nullptr;) {
            const pid_t pid = atoi(e->d_name);
            // atoi gives 0 for names such as self, which drops the entries that are not processes.
            // The kernel ends comm with a newline, so the comparison has one too.
            if (pid <= 0 || slurp("/proc/" + std::string(e->d_name) + "/comm") != "slhost\n") continue;
            const std::string fds = "/proc/" + std::string(e->d_name) + "/fd";
            DIR *d = opendir(fds.c_str());
            for (dirent *f; d != nullptr && (f = readdir(d)) != nullptr;) {
                char target[4096];
                const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
                // readlink adds no closing zero, hence the length n; it fails on . and .., which
                // are not links. The kernel reports absolute paths, so a match needs start() to
                // have been given an absolute dir.
                if (n > 0 && std::string(target, static_cast<size_t>(n)) == db) found = pid;
            }
            if (d != nullptr) closedir(d);
        }
        if (proc != nullptr) closedir(proc);
        return found;
    }
};

}  // namespace slhosttest
