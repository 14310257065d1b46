// What the daemon did after a request that starts or reloads it, taken from
// the stock-daemon stand-in's verdict (verdict.h): mark() before the request,
// await() after it. The verdict is there as soon as the daemon answered;
// await() says "no-answer" when none came in time, and "not-running" when no
// daemon is there to give one.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "json.h"
#include "stock_daemon.h"
#include "verdict.h"

namespace slhost {

// The states beyond the stand-in's own (started, applied, refused, exited).
inline constexpr char kNotRunning[] = "not-running";
inline constexpr char kNoAnswer[] = "no-answer";
inline constexpr char kPreviousRules[] = "previous-rules";  // the file was not rewritten; the daemon runs the one before
inline constexpr char kNoVerdict[] = "none";  // nothing was asked of the daemon, or no channel

struct DaemonVerdict {
    std::string state = kNoVerdict;
    std::string reason;
    std::string file;
    long line = 0;
    long column = 0;
    int exitStatus = -1;
    std::string time;

    // The daemon runs the file the module wrote.
    bool taken() const;
    // One line for a person: "reload refused: syntax error ... (FILE:3:7)".
    std::string words() const;
    // The JSON object of the answers (reply.h).
    Json json() const;
};

DaemonVerdict fromStandIn(const stockdaemon::Verdict &v);

constexpr std::chrono::milliseconds kVerdictLimit = std::chrono::seconds(10);

class DaemonWatch {
public:
    // daemonRuns tells whether a process that takes the module's signals is
    // there (no value: cannot tell); by default, one named syslog-ng in this
    // PID namespace.
    // grace: how long a daemon just started may take to carry its name.
    explicit DaemonWatch(std::string verdictPath = stockdaemon::kVerdictPath,
                         std::function<std::optional<bool>()> daemonRuns = {},
                         std::chrono::milliseconds grace = std::chrono::milliseconds(200));
    virtual ~DaemonWatch() = default;
    DaemonWatch(const DaemonWatch &) = delete;
    DaemonWatch &operator=(const DaemonWatch &) = delete;

    // Remembers which verdict is the latest before a request.
    virtual void mark();
    // The first verdict after the mark; not-running at once when no daemon is
    // there (a moment's grace for one just started), no-answer after limit.
    virtual DaemonVerdict await(std::chrono::milliseconds limit = kVerdictLimit);

    // The latest verdict that await() gave, kept until a later one: a refusal
    // stands until a later request is applied. One that came after await()
    // gave up (no-answer) is taken up here.
    virtual const DaemonVerdict &last();
    void setLast(const DaemonVerdict &v) { last_ = v; }
    // No value: cannot tell.
    virtual std::optional<bool> daemonRuns() const { return daemonRuns_(); }
    const std::string &verdictPath() const { return path_; }

protected:
    DaemonVerdict last_;

private:
    std::string path_;
    std::function<std::optional<bool>()> daemonRuns_;
    std::string scanFault_;  // why the default lookup could not tell
    std::chrono::milliseconds grace_;
    long mark_ = 0;
};

// The watch where no verdict channel exists (--system): nothing to mark, and
// an answer says only whether a daemon runs; last() is what the last answer
// said.
class NoVerdictChannel final : public DaemonWatch {
public:
    NoVerdictChannel();
    void mark() override {}
    DaemonVerdict await(std::chrono::milliseconds limit) override;
    const DaemonVerdict &last() override { return last_; }
    std::optional<bool> daemonRuns() const override { return std::nullopt; }
};

}  // namespace slhost
