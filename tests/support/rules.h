// Rule records for tests, zero-filled as every operation starts them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "syslogng.h"

namespace sltest {

inline SlLogRule makeRule(uint32_t source, uint32_t destination, uint32_t level) {
    SlLogRule rule;
    memset(&rule, 0, sizeof rule);
    rule.source = source;
    rule.destination = destination;
    rule.logLevel = level;
    return rule;
}

template <size_t N>
void setText(char (&field)[N], const char *text) {
    snprintf(field, N, "%s", text);
}

}  // namespace sltest
