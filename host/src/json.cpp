#include "json.h"

#include <cstdio>

namespace slhost {

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20 || u == 0x7f) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", u);
                    out += buf;
                } else {
                    out.push_back(c);  // UTF-8 passes as it is
                }
        }
    }
    return out + "\"";
}

void JsonObject::key(const std::string &k) {
    if (!body_.empty()) body_ += ",";
    body_ += jsonString(k) + ":";
}

JsonObject &JsonObject::add(const std::string &k, const std::string &text) {
    key(k);
    body_ += jsonString(text);
    return *this;
}

JsonObject &JsonObject::add(const std::string &k, long number) {
    key(k);
    body_ += std::to_string(number);
    return *this;
}

JsonObject &JsonObject::add(const std::string &k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject &JsonObject::addRaw(const std::string &k, const std::string &json) {
    key(k);
    body_ += json;
    return *this;
}

std::string jsonArray(const std::vector<std::string> &items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + items[i];
    return out + "]";
}

}  // namespace slhost
