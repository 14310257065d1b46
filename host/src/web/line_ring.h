// The recent lines of one live view, each with its id (1, 2, ... in the order
// they came): a paused or reconnecting page asks for what came after the last
// id it has. Bounded in bytes, each line counted with what holding it costs:
// the oldest lines go first, their ids telling how many went.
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
    int severity = -1;  // of the level (0: emerg ... 7: debug); -1 without one
    size_t programAt = 0;
    size_t programEnd = 0;
    size_t messageAt = 0;
};

// The level words as the daemon's $LEVEL writes them, by severity.
inline constexpr const char *kDaemonLevels[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};

// Whether a line passes a level floor (a severity; -1 lets every line
// through): a floor shows only lines whose level it knows.
inline bool passesFloor(const LineHead &head, int floor) {
    return floor < 0 || (head.severity >= 0 && head.severity <= floor);
}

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
    uint64_t upTo = 0;  // what the lines pushed until this one counted, itself included
};

class LineRing {
public:
    explicit LineRing(size_t maxBytes) : maxBytes_(maxBytes) {}
    // What a line counts against the bound: its text and its keeping.
    static size_t costOf(const std::string &text) { return text.size() + sizeof(LiveLine); }
    uint64_t push(std::string text, int64_t timeMs);
    // The line of that id, which must be held (firstId() to lastId()).
    const LiveLine &at(uint64_t id) const { return lines_[static_cast<size_t>(id - firstId())]; }
    // Up to max lines with an id above after, oldest first.
    std::vector<LiveLine> after(uint64_t after, size_t max) const;
    // The id of the oldest line held; lastId() + 1 when it holds none.
    uint64_t firstId() const { return lines_.empty() ? next_ : lines_.front().id; }
    uint64_t lastId() const { return next_ - 1; }
    size_t size() const { return lines_.size(); }
    // What the lines held count, all of them or those with an id above after.
    size_t bytes() const { return bytes_; }
    size_t bytesAfter(uint64_t after) const;
    size_t maxBytes() const { return maxBytes_; }
    void clear();

private:
    size_t maxBytes_;
    uint64_t next_ = 1;
    size_t bytes_ = 0;
    uint64_t pushed_ = 0;  // what every line pushed counted, for bytesAfter()
    std::deque<LiveLine> lines_;
};

}  // namespace slhost::web
