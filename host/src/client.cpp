/*
 * Carries out the commands that talk to a running service or write into the sandbox's logs. A
 * request goes over a Unix stream socket as one Message; the Reply that comes back is printed, and
 * its exit code becomes the command's. runOffline turns to the database or the configuration file
 * when it gets no connection. runSend goes past the service, straight to the log socket or the
 * kernel log. runLive keeps its connection after the first reply and prints the messages that
 * follow until a signal, the count, the time limit or the end of the connection.
 */
#include "client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#define SYSLOG_NAMES
#include <syslog.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "datamodel_store.h"
#include "json.h"
#include "paths.h"
#include "unique_fd.h"
#include "request_handler.h"
#include "rule_params.h"
#include "sandbox.h"
#include "terminal_text.h"
#include "unix_address.h"

namespace slhost {

namespace {

// A stream socket connected to path; invalid (errno set) when it cannot be.
Fd connectStream(const std::string &path) {
    sockaddr_un addr{};
    // No system call has run when the path does not fit a socket address, so errno is set by hand:
    // the callers print it as the reason.
    if (!unixAddress(path, &addr)) {
        errno = ENAMETOOLONG;
        return Fd();
    }
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A failed connect empties the Fd, so that callers need one test for a failed socket() and a
    // failed connect() alike.
    if (fd && connect(fd.get(), asSockaddr(addr), sizeof addr) != 0) fd.reset();
    return fd;
}

// The connected socket, or an invalid one after saying why not (quiet: say
// nothing when no service runs).
Fd connectService(const std::string &runtimeDir, bool quiet = false) {
    const std::string path = socketPath(runtimeDir);
    Fd fd = connectStream(path);
    if (!fd) {
        // Copied at once, since the printing below may change errno before strerror() reads it.
        const int err = errno;
        // ENOENT means there is no socket file, ECONNREFUSED that one is there but nobody listens.
        // Both mean that no service runs; another error, such as a denied permission, is told even
        // when quiet.
        if (quiet && (err == ENOENT || err == ECONNREFUSED)) return fd;
        if (err == ENOENT || err == ECONNREFUSED) {
            fprintf(stderr, "slhost: no service runs (nothing listens on %s); start one with 'slhost serve'\n",
                    path.c_str());
        } else {
            fprintf(stderr, "slhost: cannot reach the service at %s: %s\n", path.c_str(), strerror(err));
        }
    }
    return fd;
}

// The lines of a reply's message as the command line says them: each
// after "slhost: ", which the reply itself does not carry.
std::string said(const std::string &message) {
    // "a\nb" becomes "slhost: a\nslhost: b\n". A newline at the end adds no empty line, and an
    // empty message gives an empty string, so a reply without remarks prints none.
    std::string out;
    size_t from = 0;
    while (from < message.size()) {
        const size_t end = message.find('\n', from);
        const size_t to = end == std::string::npos ? message.size() : end;
        out += "slhost: " + message.substr(from, to - from) + "\n";
        from = to + 1;
    }
    return out;
}

// A reply's texts, safe for a terminal: they carry stored values, the
// daemon's words and log messages, which anyone may have written.
// A read with --json prints the reply's JSON, which the reply carries once.
void print(const Message &request, const Reply &reply) {
    const bool asJson = std::find(request.begin(), request.end(), "--json") != request.end();
    const std::string out = asJson && !reply.json.is_null() ? jsonText(reply.json) + "\n" : terminalSafe(reply.out);
    const std::string err = said(terminalSafe(reply.err));
    fwrite(out.data(), 1, out.size(), stdout);
    // Flushed before the remarks are written, so that the result comes first where both streams go
    // to the same terminal or file.
    fflush(stdout);
    fwrite(err.data(), 1, err.size(), stderr);
}

// Sends the request and reads the reply; prints the reply's texts.
bool exchange(int fd, const std::string &runtimeDir, const Message &request, Reply &reply) {
    Message raw;
    // A service that refuses the connection answers before it reads: its
    // answer is there even when the request could not be sent.
    const bool sent = writeMessage(fd, request);
    // An answer that arrives but does not decode is treated like one that never came: the reply is
    // not printed and the caller gets false.
    if (!readMessage(fd, raw) || !decodeReply(raw, reply)) {
        if (!sent) errno = EPIPE;
        if (errno == ECONNRESET || errno == EPIPE) {
            fprintf(stderr, "slhost: the service at %s closed the connection without an answer\n",
                    socketPath(runtimeDir).c_str());
            return false;
        }
        fprintf(stderr, "slhost: the service at %s gave no answer\n", socketPath(runtimeDir).c_str());
        return false;
    }
    print(request, reply);
    return true;
}

// Set by the signal handler and tested by runLive's loop; volatile sig_atomic_t is a type that a
// handler may write while the loop reads it.
volatile sig_atomic_t g_interrupted = 0;
void onInterrupt(int) { g_interrupted = 1; }

}  // namespace

// A refusal by the service passes through as the reply's own exit code; kExitNoService covers both
// a failed connection and a connection without a usable answer.
int runClient(const std::string &runtimeDir, const Message &request) {
    const Fd fd = connectService(runtimeDir);
    if (!fd) return kExitNoService;
    Reply reply;
    return exchange(fd.get(), runtimeDir, request, reply) ? reply.exitCode : kExitNoService;
}

// The request must have at least one word: "list" reads the database, and any other word shows the
// configuration file. Once a connection is made there is no falling back, even when the exchange
// over it fails.
int runOffline(const std::string &stateDir, const std::string &runtimeDir, const Message &request) {
    const Fd fd = connectService(runtimeDir, true);
    if (fd) {
        Reply reply;
        return exchange(fd.get(), runtimeDir, request, reply) ? reply.exitCode : kExitNoService;
    }
    // No service: the database and the file as they are.
    try {
        Reply reply;
        if (request[0] == "list") {
            const std::string db = dbPathOf(stateDir);
            // Only a missing file counts as "no rules yet" and ends with success. Any other
            // failure of access() goes on to opening the store.
            if (access(db.c_str(), F_OK) != 0 && errno == ENOENT) {
                // Before the first serve: no rules yet, which is no fault.
                if (request.size() > 1 && request[1] == "--json") fputs("[]\n", stdout);
                // Goes to standard error, so that with --json the standard output holds nothing
                // but the empty array.
                fprintf(stderr, "slhost: no database yet at %s, so no rules; 'slhost serve' makes it, with rule 1\n",
                        db.c_str());
                return kExitApplied;
            }
            DataModelStore store(db, DataModelStore::kReadOnly);
            reply = listReply(store.rules(), request.size() > 1 && request[1] == "--json");
        } else {
            const std::string conf = sandbox::Layout(sandboxDirOf(stateDir)).hostPath(slhost::kConfPath);
            std::ifstream in(conf, std::ios::binary);
            if (!in) {
                fprintf(stderr, "slhost: no configuration file %s (no service runs; serve and init write it)\n",
                        conf.c_str());
                return kExitRefused;
            }
            std::ostringstream text;
            text << in.rdbuf();
            // Put into a Reply so that the file's text takes the same way out through print() as
            // an answer of the service.
            reply.out = text.str();
        }
        print(request, reply);
        fprintf(stderr, "slhost: no service runs; this is what the %s holds\n",
                request[0] == "list" ? "database" : "file");
        return reply.exitCode;
    } catch (const StoreError &e) {
        fprintf(stderr, "slhost: %s\n", terminalSafe(e.what()).c_str());
        return kExitRefused;
    }
}

namespace {
// Turns "FACILITY.LEVEL" into the number that stands in a message's "<N>". "user.err" gives 8 | 3
// = 11; "err" alone means the same, as the facility is then user. An unknown word returns false
// and leaves *pri untouched.
bool priorityOf(const std::string &text, int *pri) {
    const size_t dot = text.find('.');
    const std::string facility = dot == std::string::npos ? "user" : text.substr(0, dot);
    const std::string level = dot == std::string::npos ? text : text.substr(dot + 1);
    // Both start at -1 because 0 is a real value in each table: the facility kern and the level
    // emerg.
    int f = -1;
    int l = -1;
    // The table's facility values are already shifted past the three level bits, so a plain OR
    // joins the two. The tables exist only because SYSLOG_NAMES is defined before <syslog.h> is
    // included.
    for (const CODE *c = facilitynames; c->c_name != nullptr; ++c) {
        if (facility == c->c_name) f = c->c_val;
    }
    for (const CODE *c = prioritynames; c->c_name != nullptr; ++c) {
        // INTERNAL_NOPRI is the value of the word "none", which selects no level and so cannot be
        // one that a message carries; "user.none" is refused.
        if (level == c->c_name && c->c_val != INTERNAL_NOPRI) l = c->c_val;
    }
    if (f < 0 || l < 0) return false;
    *pri = f | l;
    return true;
}
}  // namespace

// The priority is checked before anything is opened, so a wrong word is refused whether or not a
// sandbox runs. kExitApplied means that the whole line was handed over, not that a rule has logged
// it.
int runSend(const std::string &stateDir, const SendOptions &options) {
    int pri = 0;
    const std::string priority =
        !options.priority.empty() ? options.priority : options.kernel ? "kern.notice" : "user.notice";
    if (!priorityOf(priority, &pri)) {
        std::string facilities;
        for (const CODE *c = facilitynames; c->c_name != nullptr; ++c) {
            if (strcmp(c->c_name, "mark") != 0) facilities += (facilities.empty() ? "" : " ") + std::string(c->c_name);
        }
        std::string levels;
        for (const std::string &w : levelKeywords()) levels += (levels.empty() ? "" : " ") + w;
        fprintf(stderr,
                "slhost: send: priority \"%s\" is not FACILITY.LEVEL (e.g. user.err); LEVEL: %s (or warning, "
                "error, panic); FACILITY: %s\n",
                priority.substr(0, 64).c_str(), levels.c_str(), facilities.c_str());
        return kExitRefused;
    }
    const sandbox::Layout layout(sandboxDirOf(stateDir));
    if (options.kernel) {
        // The sandbox holds its kernel log open while it runs: no reader means no service.
        const Fd fd(open(layout.kmsg().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd) {
            fprintf(stderr, "slhost: send: no sandbox reads its kernel log %s (%s); start one with 'slhost serve'\n",
                    layout.kmsg().c_str(), strerror(errno));
            return kExitNoService;
        }
        // A line that carries its own "<N>" level goes as it is.
        const bool leveled = options.text.size() > 2 && options.text[0] == '<' &&
                             options.text.find('>') != std::string::npos &&
                             isWholeNumber(options.text.substr(1, options.text.find('>') - 1));
        // The kernel form carries the level alone: LOG_PRIMASK cuts the facility off, so user.err
        // (11) becomes "<3>". With the tag "app" and the text "up" the line is "<3>app: up";
        // without a tag it is "<3>up".
        const std::string line = leveled ? options.text + "\n"
                                         : "<" + std::to_string(pri & LOG_PRIMASK) + ">" +
                                               (options.tag.empty() ? "" : options.tag + ": ") + options.text + "\n";
        // The descriptor is non-blocking, so a full log makes the write fail instead of wait. A
        // write of only part of the line counts as a failure too.
        const bool put = write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (!put) {
            fprintf(stderr, "slhost: send: the kernel log %s takes nothing now\n", layout.kmsg().c_str());
            return kExitNoService;
        }
        return kExitApplied;
    }
    const std::string path = layout.logSocket();
    const Fd fd = connectStream(path);
    if (!fd) {
        fprintf(stderr, "slhost: send: no daemon listens on %s (%s); 'slhost init' starts one\n", path.c_str(),
                strerror(errno));
        return kExitNoService;
    }
    char stamp[32];
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // %e pads the day with a space, as syslog's classic time stamp has it: "Mar  5 09:07:02".
    strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    const std::string tag = options.tag.empty() ? "slhost" : options.tag;
    // With the defaults, user.notice is 8 | 5 = 13 and the line starts with "<13>". The newline
    // ends the message, since a stream socket keeps no message boundaries.
    const std::string line = "<" + std::to_string(pri) + ">" + stamp + " " + tag + ": " + options.text + "\n";
    // MSG_NOSIGNAL turns a daemon that has gone into an error return; SIGPIPE would end the
    // command before it could say so.
    const bool put = send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    if (!put) {
        fprintf(stderr, "slhost: send: the daemon did not take the message\n");
        return kExitNoService;
    }
    return kExitApplied;
}

int runLive(const std::string &runtimeDir, const LiveOptions &options) {
    // Installed before the view starts, so that Ctrl-C always ends it with the
    // connection closed, which is what makes the service announce "Del".
    struct sigaction sa{};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // poll() still returns on the signal
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a service that has gone then fails with EPIPE, which exchange() reports, instead
    // of ending the command without a word.
    signal(SIGPIPE, SIG_IGN);

    const Fd connection = connectService(runtimeDir);
    if (!connection) return kExitNoService;
    const int fd = connection.get();
    Reply reply;
    // The first reply only grants or refuses the view. The messages follow on the same connection,
    // so it has to stay open until the function returns.
    if (!exchange(fd, runtimeDir, {"live", std::to_string(options.rule)}, reply)) return kExitNoService;
    if (reply.exitCode != 0) return reply.exitCode;
    using Clock = std::chrono::steady_clock;
    // Counted from the accepted reply, so the time taken to connect does not use up the limit. The
    // steady clock keeps a change of the system time from moving it.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.timeout));
    long seen = 0;
    int code = 0;
    while (!g_interrupted && (options.count == 0 || seen < options.count)) {
        int wait = -1;
        if (options.timeout > 0) {
            // Rounded down to whole milliseconds: with less than one left this is 0, and the view
            // ends.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                // With a count, running out of time means the count was missed, hence exit code 1;
                // without one, the time limit is the normal end and the code stays 0.
                if (options.count > 0) {
                    fprintf(stderr, "slhost: time limit: %ld of %ld messages\n", seen, options.count);
                    code = 1;
                }
                break;
            }
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, wait);
        // Back to the loop's condition, which sees the flag if the signal was SIGINT or SIGTERM.
        if (n < 0 && errno == EINTR) continue;
        // A wait that timed out also goes round again; the check of the time left then ends the
        // view.
        if (n <= 0) continue;
        Message msg;
        // A live message has exactly one part; a closed connection or any other shape ends the
        // view with code 2.
        if (!readMessage(fd, msg) || msg.size() != 1) {
            fprintf(stderr, "slhost: the service ended the live view\n");
            code = 2;
            break;
        }
        // Newlines and NULs at the end are dropped because printf adds the one newline. A message
        // of nothing else prints as an empty line and still counts.
        std::string line = msg[0];
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        // One message, one line: a newline inside it cannot forge another.
        printf("%s\n", terminalSafe(line, Newlines::kEscape).c_str());
        // Flushed for each message, so that a program reading through a pipe gets it now and not
        // when the buffer fills.
        fflush(stdout);
        ++seen;
    }
    return code;
}

}  // namespace slhost
