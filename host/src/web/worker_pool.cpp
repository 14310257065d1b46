/*
 * Runs posted jobs on a fixed set of threads that share one queue, one mutex and one condition
 * variable.
 */
#include "web/worker_pool.h"

namespace slhost::web {

WorkerPool::~WorkerPool() {
    // close() must come first: the threads leave work() only once the pool is closed.
    close();
    join();
}

void WorkerPool::start(size_t threads) {
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

bool WorkerPool::post(std::function<void()> job, const std::function<void()> &accepted) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    accepted();
    jobs_.push_back(std::move(job));
    ready_.notify_one();
    return true;
}

void WorkerPool::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    ready_.notify_all();
}

void WorkerPool::join() {
    for (std::thread &t : threads_) t.join();
    // Emptied so that a second join(), such as the destructor's, finds no thread to join.
    threads_.clear();
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return !jobs_.empty() || (closed_ && busy_ == 0); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        // Runs without the lock, so other threads can post and take jobs meanwhile.
        job();
        std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        // Idle threads of a closed pool wait for busy_ to reach 0, so a finished job wakes them
        // all.
        ready_.notify_all();
    }
}

}  // namespace slhost::web
