// The marker lines that open and close a rule block or a web block.
#pragma once

#include <cstdint>

#include "sl_conf_syntax.h"
#include "syslogng.h"

namespace sl {

struct BlockMarkers {
    char start[48];
    char end[48];
};

// Web destinations mark a web block of instance and connection; any other
// destination marks the rule block of the instance.
BlockMarkers blockMarkers(uint32_t destination, int32_t instance, int32_t conn);

}  // namespace sl
