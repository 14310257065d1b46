// Numbers in value texts, read as a base-10 strtol reads them on the 32-bit target.
#pragma once

#include <cstdint>

namespace sl {

// Leading blanks and a sign allowed, stops at the first non-digit, 0 without a
// number; out of range gives the nearest 32-bit limit whatever long's width.
int32_t textNumber(const char *text);

// Kilobytes to bytes in 32-bit arithmetic: the low 32 bits of the product.
inline int32_t kilobytesToBytes(int32_t kb) {
    return static_cast<int32_t>(static_cast<uint32_t>(kb) * 1024u);
}

// Whether kb kilobytes, in bytes, fit a signed 32-bit number.
inline bool kilobytesFit(int32_t kb) { return kb >= -2097152 && kb <= 2097151; }

}  // namespace sl
