// The host's JSON: one library for every object it reads or writes. Objects
// keep their keys in the order they were added, so that a reply reads as it
// was built.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace slhost {

using Json = nlohmann::ordered_json;

// The text of a value, on one line. Bytes that are no UTF-8 become U+FFFD;
// DEL and the C1 controls are written as \u escapes like the C0 ones, so that
// the text is safe on a terminal as it is.
std::string jsonText(const Json &value);

// The value of a text, or a discarded value (is_discarded()) when it is no JSON.
Json parseJson(const std::string &text);

}  // namespace slhost
