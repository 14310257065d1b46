// A read that costs a process or a hold of the gate (the counters, the
// status, the rules), shared: every request that comes while one run is in
// flight takes that run's answer, and one that comes within a second of a
// run's start takes it too, as long as no change has come since. So a
// hundred clients asking at once cost one run, not a hundred in a queue.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "web/answer.h"

namespace slhost::web {

class SharedRead {
public:
    using Clock = std::chrono::steady_clock;
    explicit SharedRead(std::chrono::milliseconds fresh = std::chrono::seconds(1)) : fresh_(fresh) {}

    // The answer of a run that began at most `fresh` ago at this
    // generation (the service's count of changes), or of the one in flight
    // if it began at this generation; else run's own, shared likewise.
    Answer get(uint64_t generation, const std::function<Answer()> &run);
    // How many runs there have been.
    uint64_t runs() const;

private:
    const std::chrono::milliseconds fresh_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool running_ = false;
    uint64_t runs_ = 0;  // finished runs
    bool have_ = false;
    Answer last_;
    uint64_t lastGeneration_ = 0;
    Clock::time_point lastStart_;
};

}  // namespace slhost::web
