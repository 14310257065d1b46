// The marker lines that open and close a rule block or a web block.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sl_conf_syntax.h"
#include "syslogng.h"

namespace sl {

struct BlockMarkers {
    char start[48];
    char end[48];
};

// Web destinations mark a web block of instance and connection; any other
// destination marks the rule block of the instance.
inline BlockMarkers blockMarkers(uint32_t destination, int32_t instance, int32_t conn) {
    BlockMarkers m{};
    if (destination == SL_DEST_WEB) {
        snprintf(m.start, sizeof m.start, SL_CONF_WEB_START, instance, conn);
        snprintf(m.end, sizeof m.end, SL_CONF_WEB_END, instance, conn);
    } else {
        snprintf(m.start, sizeof m.start, SL_CONF_RULE_START, instance);
        snprintf(m.end, sizeof m.end, SL_CONF_RULE_END, instance);
    }
    return m;
}

}  // namespace sl
