// The service's count of changes to the rules and the daemon: every request
// that may change them moves it on, whichever client sent it, so that open
// pages learn of changes made elsewhere (the command line, another tab).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace slhost {

class ChangeFeed {
public:
    // 0 until the first change of this service's life.
    uint64_t generation() const;
    // One change more; the watchers are told (they must not call back in).
    void bump();
    // The function is called after each change, from the changing thread.
    uint64_t watch(std::function<void()> changed);
    void unwatch(uint64_t id);

private:
    mutable std::mutex mutex_;
    uint64_t generation_ = 0;
    uint64_t nextWatch_ = 1;
    std::map<uint64_t, std::function<void()>> watchers_;
};

}  // namespace slhost
