// The recent lines of one live view, each with its id (1, 2, ... in the order
// they came): a paused or reconnecting page asks for what came after the last
// id it has. Bounded: the oldest lines go first, and the ring counts them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace slhost::web {

// The head that the module's web destination writes before each message
// (its template "$DATE $PROGRAM:$LEVEL - $MSG", $DATE as "Mmm dd hh:mm:ss"):
// the level keyword and where the program and the message lie in the line.
// A line of another form has no level, and all of it is its message.
struct LineHead {
    std::string level;
    size_t programAt = 0;
    size_t programEnd = 0;
    size_t messageAt = 0;
};

// The only reader of a live line's head.
LineHead readHead(const std::string &line);

// The line without its head, as the page shows it beside its own time and
// level columns: "PROGRAM: MSG", or MSG when the program is empty.
std::string messageOf(const std::string &line, const LineHead &head);

struct LiveLine {
    uint64_t id = 0;
    int64_t timeMs = 0;  // arrival, ms since the epoch
    std::string text;
    LineHead head;  // read once on arrival
};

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
