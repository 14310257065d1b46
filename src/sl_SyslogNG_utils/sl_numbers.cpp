// Numbers in value texts.
#include "sl_numbers.h"

namespace sl {

// By hand: strtol costs more than the rest of a rule's load, and what it
// reads in the C locale is this.
int32_t textNumber(const char *text) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n <= INT32_MAX) n = n * 10 + (*p - '0');  // beyond, it can only be clamped
    }
    if (negative) n = -n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

}  // namespace sl
