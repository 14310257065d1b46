/*
 * Judges rule values purely as text, before they reach the configuration file. The two character
 * checks answer false for null, while hasOverlongPart and isReservedPath read their argument
 * unchecked. Only isReservedLocation normalizes, on its own copy; isReservedPath relies on its
 * caller having done so.
 */
#include "sl_conf_values.h"

#include <cstdio>
#include <cstring>

#include "sl_paths.h"
#include "sl_rule_dest.h"
#include "sl_rule_params.h"
#include "syslogng.h"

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

// Empty text passes, and so do bytes from 0x80 up, such as UTF-8 letters.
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

bool hasOverlongPart(const char *text) {
    size_t run = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        run = *p == '/' ? 0 : run + 1;
        if (run > kFileNameMax) return true;
    }
    return false;
}

bool isSpuriousPath(const char *location, const char *name) {
    // Two texts of up to SL_TEXT_LEN - 1 bytes, the slash and the NUL fit exactly. Joining
    // matters: location ".." with name "a" matches only as "../a".
    char path[2 * SL_TEXT_LEN];
    snprintf(path, sizeof path, "%s/%s", location, name);
    return strstr(path, "../") != nullptr || strstr(path, "/..") != nullptr;
}

bool isReservedLocation(const char *text) {
    char path[SL_TEXT_LEN];
    copyText(path, text);
    normalizePath(path);
    const size_t n = sizeof kConfDir - 1;
    // The byte after the prefix must end the text or be a slash, or a sibling directory with a
    // longer name would match.
    return strncmp(path, kConfDir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

bool isReservedPath(const char *path) {
    const size_t n = sizeof kConfDir - 1;
    return strncmp(path, kConfDir, n) == 0 && path[n] == '/';
}

}  // namespace sl
