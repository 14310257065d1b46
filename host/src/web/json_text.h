// JSON strings from any bytes: control characters as \u escapes and bytes
// that are not UTF-8 as U+FFFD, so that every value reaches the page whole and
// as text.
#pragma once

#include <string>

namespace slhost::web {

// The quoted JSON string of the bytes.
std::string jsonString(const std::string &bytes);

}  // namespace slhost::web
