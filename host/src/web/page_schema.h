// What the page builds its rules table and its form from: the columns in
// their order, each parameter's name, words, default, accepted values, the
// destinations that use it and its choices; the keywords and the protected
// rule.
#pragma once

#include <string>
#include <vector>

#include "json.h"

namespace slhost::web {

// The session's schema part: "levels", "sources", "destinations", "params"
// and "protected", given the module's level keywords, least severe first.
slhost::Json pageSchema(const std::vector<std::string> &levels);

}  // namespace slhost::web
