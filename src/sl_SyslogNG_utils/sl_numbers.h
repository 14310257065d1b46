// Numbers in value texts, read as a base-10 strtol reads them on the 32-bit target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sl {

// Leading blanks and a sign allowed, stops at the first non-digit, 0 without a
// number; out of range gives the nearest 32-bit limit whatever long's width.
int32_t textNumber(const char *text);

// A number's decimal text, as the file's writers put it: made once where
// several lines name the same number.
class Decimal {
public:
    explicit Decimal(int32_t n) {
        char *d = digits_ + sizeof digits_;
        // In unsigned arithmetic, so that the most negative value has its digits.
        uint32_t magnitude = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
        do {
            *--d = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (n < 0) *--d = '-';
        from_ = static_cast<unsigned char>(d - digits_);
    }
    const char *text() const { return digits_ + from_; }
    size_t length() const { return sizeof digits_ - from_; }

private:
    char digits_[11];  // the longest, "-2147483648"
    unsigned char from_;
};

// Kilobytes to bytes in 32-bit arithmetic: the low 32 bits of the product.
inline int32_t kilobytesToBytes(int32_t kb) {
    return static_cast<int32_t>(static_cast<uint32_t>(kb) * 1024u);
}

// Whether kb kilobytes, in bytes, fit a signed 32-bit number.
inline bool kilobytesFit(int32_t kb) { return kb >= -2097152 && kb <= 2097151; }

}  // namespace sl
