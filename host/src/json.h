// Just enough JSON to write answers: objects and arrays built in order, every
// text escaped as a value.
#pragma once

#include <string>
#include <vector>

namespace slhost {

std::string jsonString(const std::string &text);

class JsonObject {
public:
    JsonObject &add(const std::string &key, const std::string &text);
    JsonObject &add(const std::string &key, const char *text) { return add(key, std::string(text)); }
    JsonObject &add(const std::string &key, long number);
    JsonObject &add(const std::string &key, int number) { return add(key, static_cast<long>(number)); }
    JsonObject &add(const std::string &key, bool value);
    // A value that is JSON already (an object or array).
    JsonObject &addRaw(const std::string &key, const std::string &json);
    bool empty() const { return body_.empty(); }
    std::string str() const { return "{" + body_ + "}"; }

private:
    void key(const std::string &k);
    std::string body_;
};

// "[a,b,...]" of JSON values.
std::string jsonArray(const std::vector<std::string> &items);

}  // namespace slhost
