#include "sl_conf_values.h"

#include <cstring>

namespace sl {

bool isPlainFileName(const char *text) {
    if (text == nullptr || text[0] == '\0') return false;
    // Dot runs and a final dot break the destination's identifier.
    const size_t length = strlen(text);
    if (text[length - 1] == '.' || strstr(text, "..") != nullptr) return false;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (!isAsciiAlnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

bool isSafeFileLocation(const char *text) {
    if (text == nullptr) return false;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f) return false;
        // The path is a template: backticks and '$' would be substituted.
        if (c == '`' || c == '$') return false;
    }
    return true;
}

}  // namespace sl
