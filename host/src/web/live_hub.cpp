#include "web/live_hub.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "web/access.h"

namespace slhost::web {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string firstLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    if (text.rfind("slhost: ", 0) == 0) text.erase(0, 8);
    return text;
}

}  // namespace

LiveView::LiveView(std::string id, int rule, int fd, const LiveLimits &limits)
    : ring(limits.ringLines, limits.ringBytes),
      lastStream(std::chrono::steady_clock::now()),
      id_(std::move(id)),
      rule_(rule),
      fd_(fd),
      reader_([this] { read(); }) {}

LiveView::~LiveView() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
    }
    changed.notify_all();
    // The reader sees closing within its poll interval; only then the socket
    // goes, so that no other descriptor takes its number under the reader.
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

void LiveView::read() {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closing) return;
        }
        pollfd p{fd_, POLLIN, 0};
        const int n = poll(&p, 1, 200);
        if (n <= 0) continue;
        Message msg;
        const bool got = readMessage(fd_, msg) && msg.size() == 1;
        std::lock_guard<std::mutex> lock(mutex);
        if (!got) {
            ended = true;
            changed.notify_all();
            return;
        }
        std::string &line = msg[0];
        while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.pop_back();
        ring.push(std::move(line), nowMs());
        changed.notify_all();
    }
}

LiveHub::LiveHub(ServiceLink link, LiveLimits limits)
    : link_(std::move(link)), limits_(limits), reaper_([this] { reap(); }) {}

LiveHub::~LiveHub() {
    stop();
    if (reaper_.joinable()) reaper_.join();
}

LiveHub::Opened LiveHub::open(int rule) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return {nullptr, 503, "the service is ending"};
        // A slot is taken before the service is asked, so that views opened
        // at the same time cannot pass the cap together.
        if (views_.size() + opening_ >= limits_.maxViews) {
            return {nullptr, 503,
                    "already " + std::to_string(limits_.maxViews) +
                        " live views open (the most this service keeps); close one first"};
        }
        ++opening_;
    }
    struct Slot {
        LiveHub &hub;
        ~Slot() {
            std::lock_guard<std::mutex> lock(hub.mutex_);
            --hub.opening_;
        }
    } slot{*this};
    std::string error;
    const int fd = link_.open({"live", std::to_string(rule)}, &error);
    if (fd < 0) return {nullptr, 502, error};
    Message raw;
    Reply reply;
    if (!readMessage(fd, raw) || !decodeReply(raw, reply)) {
        ::close(fd);
        return {nullptr, 502, "the service gave no answer to the live view"};
    }
    if (reply.exitCode != 0) {
        ::close(fd);
        return {nullptr, 400, firstLine(reply.err)};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        ::close(fd);
        return {nullptr, 503, "the service is ending"};
    }
    const std::string id = std::to_string(nextId_++) + "-" + makeToken().substr(0, 8);
    auto view = std::make_shared<LiveView>(id, rule, fd, limits_);
    views_[id] = view;
    return {view, 0, firstLine(reply.err)};
}

std::shared_ptr<LiveView> LiveHub::find(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
}

void LiveHub::close(const std::string &id) {
    std::shared_ptr<LiveView> view;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = views_.find(id);
        if (it == views_.end()) return;
        view = it->second;
        views_.erase(it);
    }
    {
        std::lock_guard<std::mutex> lock(view->mutex);
        view->closing = true;
    }
    view->changed.notify_all();
    // The last holder (this, or a stream still ending) closes the connection.
}

size_t LiveHub::count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return views_.size();
}

void LiveHub::attach(LiveView &view) {
    std::lock_guard<std::mutex> lock(view.mutex);
    ++view.streams;
}

void LiveHub::detach(LiveView &view) {
    {
        std::lock_guard<std::mutex> lock(view.mutex);
        --view.streams;
        view.lastStream = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

void LiveHub::stop() {
    std::map<std::string, std::shared_ptr<LiveView>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        all.swap(views_);
    }
    wake_.notify_all();
    for (auto &[id, view] : all) {
        {
            std::lock_guard<std::mutex> lock(view->mutex);
            view->closing = true;
        }
        view->changed.notify_all();
    }
}

// Ends views whose page went (no stream for the grace time) or whose service
// connection ended.
void LiveHub::reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::string> gone;
        for (auto &[id, view] : views_) {
            std::lock_guard<std::mutex> viewLock(view->mutex);
            if (view->ended || (view->streams == 0 && now - view->lastStream > limits_.orphanGrace)) {
                gone.push_back(id);
            }
        }
        for (const std::string &id : gone) {
            std::shared_ptr<LiveView> view = views_[id];
            views_.erase(id);
            {
                std::lock_guard<std::mutex> viewLock(view->mutex);
                view->closing = true;
            }
            view->changed.notify_all();
            lock.unlock();
            view.reset();  // the last holder closes the connection (joins its reader)
            lock.lock();
        }
    }
}

}  // namespace slhost::web
