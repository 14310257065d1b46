#include "web/line_ring.h"

#include <algorithm>
#include <iterator>

#include "line_date.h"

namespace slhost::web {

LineHead readHead(const std::string &line) {
    LineHead head;
    if (!hasLineDate(line)) return head;
    // The first ":LEVEL - " after the date: the program may hold colons and
    // dashes of its own, the level only lower-case letters.
    for (size_t dash = line.find(" - ", kLineDateBytes); dash != std::string::npos; dash = line.find(" - ", dash + 1)) {
        const size_t colon = line.rfind(':', dash);
        if (colon == std::string::npos || colon < kLineDateBytes || colon + 1 == dash) continue;
        const std::string level = line.substr(colon + 1, dash - colon - 1);
        if (level.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
        head.level = level;
        for (int s = 0; s < static_cast<int>(std::size(kDaemonLevels)); ++s) {
            if (level == kDaemonLevels[s]) head.severity = s;
        }
        head.programAt = kLineDateBytes;
        head.programEnd = colon;
        head.messageAt = dash + 3;
        break;
    }
    return head;
}

std::string messageOf(const std::string &line, const LineHead &head) {
    const std::string message = line.substr(std::min(head.messageAt, line.size()));
    if (head.programEnd <= head.programAt) return message;
    return line.substr(head.programAt, head.programEnd - head.programAt) + ": " + message;
}

uint64_t LineRing::push(std::string text, int64_t timeMs) {
    const size_t cost = costOf(text);
    bytes_ += cost;
    pushed_ += cost;
    LineHead head = readHead(text);
    lines_.push_back({next_, timeMs, std::move(text), std::move(head), pushed_});
    while (bytes_ > maxBytes_ && lines_.size() > 1) {
        bytes_ -= costOf(lines_.front().text);
        lines_.pop_front();
    }
    return next_++;
}

size_t LineRing::bytesAfter(uint64_t id) const {
    if (id < firstId()) return bytes_;
    if (id >= lastId()) return 0;
    return static_cast<size_t>(pushed_ - at(id).upTo);
}

std::vector<LiveLine> LineRing::after(uint64_t id, size_t max) const {
    std::vector<LiveLine> out;
    if (lines_.empty() || id >= lastId()) return out;
    // With ids 5 to 9 held, id 2 resumes at 5 and id 7 at 8.
    const uint64_t from = std::max(id + 1, firstId());
    for (size_t k = static_cast<size_t>(from - firstId()); k < lines_.size() && out.size() < max; ++k) {
        out.push_back(lines_[k]);
    }
    return out;
}

void LineRing::clear() {
    // next_ is left alone, so ids are not reused after a clear.
    lines_.clear();
    bytes_ = 0;
}

}  // namespace slhost::web
