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
    // Past INT32_MAX more digits can only be clamped: the reading stops there.
    int64_t n = 0;
    constexpr unsigned kZero = '0';
    for (unsigned digit; (digit = static_cast<unsigned char>(*p) - kZero) <= 9 && n <= INT32_MAX; ++p) {
        n = n * 10 + digit;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) return INT32_MAX;
    if (n < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(n);
}

}  // namespace sl
