// Threads that take jobs in the order they were posted. A closed pool takes
// no new job; its threads finish those they were given, then end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace slhost::web {

class WorkerPool {
public:
    WorkerPool() = default;
    ~WorkerPool();  // closes and joins
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    void start(size_t threads);
    // Queues the job, after accepted() has run under the queue's lock (so that
    // what the job undoes is done before any thread can take it); false,
    // without either, once the pool is closed.
    bool post(std::function<void()> job, const std::function<void()> &accepted);
    void close();
    void join();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    size_t busy_ = 0;
    bool closed_ = false;
};

}  // namespace slhost::web
