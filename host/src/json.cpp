#include "json.h"

#include <cstdio>

namespace slhost {

std::string jsonText(const Json &value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The library writes DEL and U+0080..U+009F as they are; both only occur
    // inside strings, where an escape stands for the same character.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        unsigned escaped = 0;
        if (c == 0x7f) {
            escaped = c;
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
            escaped = next;
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
            continue;
        }
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", escaped);
        out += buf;
    }
    return out;
}

Json parseJson(const std::string &text) { return Json::parse(text, nullptr, false); }

}  // namespace slhost
