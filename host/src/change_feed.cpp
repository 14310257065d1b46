/*
 * Keeps a counter and a map of callbacks under one mutex; bump() holds it while it calls them, so
 * once unwatch() returns, that callback is neither running nor called again.
 */
#include "change_feed.h"

namespace slhost {

uint64_t ChangeFeed::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void ChangeFeed::bump() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    for (const auto &[id, changed] : watchers_) changed();
}

uint64_t ChangeFeed::watch(std::function<void()> changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = nextWatch_++;
    watchers_.emplace(id, std::move(changed));
    return id;
}

void ChangeFeed::unwatch(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    watchers_.erase(id);
}

}  // namespace slhost
