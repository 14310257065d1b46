#include "web/line_ring.h"

#include <algorithm>

namespace slhost::web {

uint64_t LineRing::push(std::string text, int64_t timeMs) {
    bytes_ += text.size();
    lines_.push_back({next_, timeMs, std::move(text)});
    while (lines_.size() > capacity_ || (bytes_ > maxBytes_ && lines_.size() > 1)) {
        bytes_ -= lines_.front().text.size();
        lines_.pop_front();
    }
    return next_++;
}

std::vector<LiveLine> LineRing::after(uint64_t id, size_t max) const {
    std::vector<LiveLine> out;
    if (lines_.empty() || id >= lastId()) return out;
    const uint64_t from = std::max(id + 1, firstId());
    for (size_t k = static_cast<size_t>(from - firstId()); k < lines_.size() && out.size() < max; ++k) {
        out.push_back(lines_[k]);
    }
    return out;
}

void LineRing::clear() {
    lines_.clear();
    bytes_ = 0;
}

}  // namespace slhost::web
