// The recent lines of one live view, each with its id (1, 2, ... in the order
// they came): a paused or reconnecting page asks for what came after the last
// id it has. Bounded: the oldest lines go first, and the ring counts them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace slhost::web {

struct LiveLine {
    uint64_t id = 0;
    int64_t timeMs = 0;    // arrival, ms since the epoch
    std::string text;
    std::string severity;  // the level keyword of the line, read once on arrival; "" when it has none
};

// The severity keyword of a live line: "$DATE $PROGRAM:$LEVEL - $MSG".
std::string severityOf(const std::string &line);

class LineRing {
public:
    LineRing(size_t capacity, size_t maxBytes) : capacity_(capacity), maxBytes_(maxBytes) {}
    uint64_t push(std::string text, int64_t timeMs);
    // Up to max lines with an id above after, oldest first.
    std::vector<LiveLine> after(uint64_t after, size_t max) const;
    // The id of the oldest line held; lastId() + 1 when it holds none.
    uint64_t firstId() const { return lines_.empty() ? next_ : lines_.front().id; }
    uint64_t lastId() const { return next_ - 1; }
    size_t size() const { return lines_.size(); }
    size_t bytes() const { return bytes_; }
    void clear();

private:
    size_t capacity_;
    size_t maxBytes_;
    uint64_t next_ = 1;
    size_t bytes_ = 0;
    std::deque<LiveLine> lines_;
};

}  // namespace slhost::web
