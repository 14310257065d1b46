/*
 * Keeps recent lines in a queue bounded by count and bytes, each under a rising id from which
 * readers continue.
 */
#include "web/line_ring.h"

#include <algorithm>

namespace slhost::web {

// "a:err - x" gives "err"; more than 8 characters between colon and dash give an empty text.
std::string severityOf(const std::string &line) {
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return "";
    const size_t colon = line.rfind(':', dash);
    if (colon == std::string::npos) return "";
    std::string word = line.substr(colon + 1, dash - colon - 1);
    return word.size() <= 8 ? word : "";
}

uint64_t LineRing::push(std::string text, int64_t timeMs) {
    bytes_ += text.size();
    std::string severity = severityOf(text);
    lines_.push_back({next_, timeMs, std::move(text), std::move(severity)});
    // The byte limit leaves the newest line in place even when it alone exceeds it.
    while (lines_.size() > capacity_ || (bytes_ > maxBytes_ && lines_.size() > 1)) {
        bytes_ -= lines_.front().text.size();
        lines_.pop_front();
    }
    return next_++;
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
