/*
 * Lets one caller run the read with the mutex released while the others wait, then publishes the
 * answer under the mutex.
 */
#include "web/shared_read.h"

namespace slhost::web {

Answer SharedRead::get(uint64_t generation, const std::function<Answer()> &run) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (running_) {
            // With runs_ at 4 a waiter needs 5. The count still shows that finish if another run
            // has begun before the waiter wakes.
            const uint64_t waitingFor = runs_ + 1;
            done_.wait(lock, [&] { return runs_ >= waitingFor; });
            if (lastGeneration_ == generation) return last_;
            continue;  // that run read an older state: this request needs a newer one
        }
        if (have_ && lastGeneration_ == generation && Clock::now() - lastStart_ <= fresh_) return last_;
        break;
    }
    running_ = true;
    const auto start = Clock::now();
    lock.unlock();
    Answer a = run();
    lock.lock();
    last_ = a;
    lastGeneration_ = generation;
    // Age counts from the run's start.
    lastStart_ = start;
    have_ = true;
    running_ = false;
    ++runs_;
    done_.notify_all();
    return a;
}

uint64_t SharedRead::runs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runs_;
}

}  // namespace slhost::web
