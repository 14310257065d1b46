#include "web/live_hub.h"

#include <poll.h>

#include <algorithm>

#include "web/access.h"

namespace slhost::web {

namespace {

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// All views' rings together within their bound.
LiveLimits bounded(LiveLimits limits) {
    limits.keepBytes = std::min(limits.keepBytes, kMaxKeepBytes / std::max<size_t>(limits.maxViews, 1));
    return limits;
}

}  // namespace

struct LiveHub::Entry {
    std::shared_ptr<LiveView> view;
    std::unique_ptr<LiveFeed> feed;
    std::atomic<bool> stop{false};
    std::thread reader;
    // Guarded by the hub's mutex.
    size_t streams = 0;
    // Keeps a view that still waits for its first stream from being evicted at the cap.
    bool hadStream = false;
    // Starts at the opening, so a view that no stream ever took gets the same grace time before
    // the reaper ends it.
    std::chrono::steady_clock::time_point lastStream = std::chrono::steady_clock::now();
    bool finishing = false;

    void read() {
        std::vector<std::string> lines;
        while (!stop) {
            pollfd p{feed->fd(), POLLIN, 0};
            // The 200 ms limit lets an idle reader notice stop, which finish() sets before it
            // joins this thread.
            if (poll(&p, 1, 200) <= 0) continue;
            lines.clear();
            const bool open = feed->read(lines);
            // The read that reports the end may bring lines too: they go in before end(), after
            // which the view takes none.
            for (std::string &l : lines) view->push(std::move(l), nowMs());
            if (!open) {
                view->end("the service ended the view");
                return;
            }
        }
    }
};

LiveHub::LiveHub(FeedOpener opener, LiveLimits limits)
    : opener_(std::move(opener)), limits_(bounded(limits)), reaper_([this] { reap(); }) {}

LiveHub::~LiveHub() {
    stop();
    if (reaper_.joinable()) reaper_.join();
}

LiveHub::Opened LiveHub::open(int rule) {
    std::shared_ptr<Entry> evicted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return {nullptr, 503, "the service is ending"};
        // A slot is taken before the feed opens, so that views opened at the
        // same time cannot pass the cap together.
        if (views_.size() + opening_ >= limits_.maxViews) {
            // A view whose page went is kept only for a reload of that page:
            // a new view takes the place of the one gone longest.
            for (auto &[id, e] : views_) {
                if (e->finishing || e->streams != 0 || !e->hadStream) continue;
                if (!evicted || e->lastStream < evicted->lastStream) evicted = e;
            }
            if (!evicted) {
                return {nullptr, 503,
                        "already " + std::to_string(limits_.maxViews) +
                            " live views open (the most this service keeps); close one first"};
            }
            evicted->finishing = true;
        }
        ++opening_;
    }
    if (evicted) {
        finish(*evicted, "the page went away");
        std::lock_guard<std::mutex> lock(mutex_);
        views_.erase(evicted->view->id());
    }
    FeedOpened f = opener_(rule);
    std::lock_guard<std::mutex> lock(mutex_);
    --opening_;
    if (!f.feed) return {nullptr, f.status, f.message};
    if (stopping_) return {nullptr, 503, "the service is ending"};  // the feed ends as it goes
    auto entry = std::make_shared<Entry>();
    const std::string id = std::to_string(nextId_++) + "-" + makeToken().substr(0, 8);
    entry->view = std::make_shared<LiveView>(id, rule, limits_.keepBytes);
    entry->feed = std::move(f.feed);
    Entry *e = entry.get();
    entry->reader = std::thread([e] { e->read(); });
    views_[id] = entry;
    return {entry->view, 0, f.message};
}

// The caller shares ownership of the view, so a stream can still read the last lines and the end
// after the entry is erased.
std::shared_ptr<LiveView> LiveHub::find(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second->view;
}

// Outside the hub's lock: ending a feed may wait for the service.
void LiveHub::finish(Entry &entry, const std::string &reason) {
    // The order matters: the reader must be gone before the feed it polls is destroyed, and the
    // view ends after the reader's last push. If the view has already ended, its first reason
    // stays.
    entry.stop = true;
    if (entry.reader.joinable()) entry.reader.join();
    entry.feed.reset();
    entry.view->end(reason);
}

void LiveHub::close(const std::string &id) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = views_.find(id);
        if (it == views_.end() || it->second->finishing) return;
        entry = it->second;
        entry->finishing = true;
    }
    finish(*entry, "closed");
    std::lock_guard<std::mutex> lock(mutex_);
    views_.erase(id);
}

std::string LiveHub::attach(const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(id);
    if (it == views_.end() || it->second->finishing) return "no live view " + id + " (it ended)";
    Entry &e = *it->second;
    if (e.streams >= limits_.streamsPerView) {
        return "already " + std::to_string(limits_.streamsPerView) + " event streams on live view " + id +
               " (the most one view has); close one first";
    }
    if (streams_ >= limits_.maxStreams) {
        return "already " + std::to_string(limits_.maxStreams) +
               " event streams open (the most this service keeps); close one first";
    }
    ++e.streams;
    e.hadStream = true;
    ++streams_;
    return "";
}

void LiveHub::detach(const std::string &id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The total drops even when the view is no longer in the map, since close(), stop() or the
        // reaper may erase it while streams are attached.
        --streams_;
        auto it = views_.find(id);
        if (it == views_.end()) return;
        --it->second->streams;
        it->second->lastStream = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
}

void LiveHub::stop() {
    std::map<std::string, std::shared_ptr<Entry>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Emptying the map under the lock takes the entries away from the other methods, so they
        // can be finished without it.
        all.swap(views_);
    }
    wake_.notify_all();
    for (auto &[id, entry] : all) {
        // An entry marked finishing belongs to the thread that marked it; a second finish() would
        // join the same reader twice.
        if (!entry->finishing) finish(*entry, "the service is ending");
    }
}

// Ends views whose page went (no stream for the grace time) or whose feed ended.
void LiveHub::reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // A view that ends by itself does not notify wake_, so the 250 ms timeout is what finds
        // it.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<Entry>> gone;
        for (auto &[id, e] : views_) {
            if (e->finishing) continue;
            if (e->view->ended() || (e->streams == 0 && now - e->lastStream > limits_.orphanGrace)) {
                e->finishing = true;
                gone.push_back(e);
            }
        }
        if (gone.empty()) continue;
        lock.unlock();
        // For a view whose feed ended, this reason is ignored: the reader has already given its
        // own.
        for (auto &e : gone) finish(*e, "the page went away");
        lock.lock();
        for (auto &e : gone) views_.erase(e->view->id());
    }
}

}  // namespace slhost::web
