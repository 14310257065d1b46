// What the web pieces say to each other: an answer's status, type, body and
// headers, and a form's fields. Nothing here knows HTTP's library or the
// service, so every piece may include it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace slhost::web {

inline constexpr char kJsonType[] = "application/json; charset=utf-8";
inline constexpr char kTextType[] = "text/plain; charset=utf-8";

struct Answer {
    unsigned status = 200;
    std::string type = kJsonType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A form's fields (application/x-www-form-urlencoded), in the order given.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The service's one JSON type (slhost::Json is this type), named here by
// its library so that the transport needs nothing of slhost. Texts from the
// data model and the log hold any bytes: invalid UTF-8 goes out as U+FFFD.
using AnswerJson = nlohmann::ordered_json;

inline std::string dumped(const AnswerJson &j) {
    return j.dump(-1, ' ', false, AnswerJson::error_handler_t::replace);
}

inline Answer jsonAnswer(const AnswerJson &body, unsigned status = 200) {
    return {status, kJsonType, dumped(body), {}};
}
inline Answer errorAnswer(const std::string &message, unsigned status) {
    return jsonAnswer({{"error", message}}, status);
}

}  // namespace slhost::web
