/*
 * Escapes text for a terminal in one pass. Printable ASCII and tabs pass straight through,
 * newlines depend on the caller's choice, and bytes from 0x80 up are copied only as a whole
 * sequence that printableSequence accepts. Whatever is left becomes a one-byte \xNN escape, and
 * the scan resumes at the very next byte.
 */
#include "terminal_text.h"

#include <cstdio>

namespace slhost {

namespace {

// The length of the well-formed UTF-8 sequence at text[at] that is no
// control (U+0080..U+009F are C1 controls), else 0.
size_t printableSequence(const std::string &text, size_t at) {
    // Reading past the end yields 0, which is below every continuation range, so a sequence cut
    // off by the end of the text is refused.
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    const unsigned lead = byte(0);
    size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        if (lead == 0xc2) low = 0xa0;  // not U+0080..U+009F
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // no overlong form
        if (lead == 0xed) high = 0x9f;  // no surrogate
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
    }
    return length;
}

}  // namespace

std::string terminalSafe(const std::string &text, Newlines newlines) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c < 0x7f) || c == '\t' || (c == '\n' && newlines == Newlines::kKeep)) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (const size_t n = c >= 0x80 ? printableSequence(text, i) : 0) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        // U+0085 arrives as c2 85; both bytes are refused in turn and come out as \xc2\x85.
        char buf[8];
        snprintf(buf, sizeof buf, "\\x%02x", c);
        out += buf;
        ++i;
    }
    return out;
}

}  // namespace slhost
