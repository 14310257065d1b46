#include "sl_conf_values.h"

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
    // The joined text is never made (startup asks this of every rule): each
    // part is searched, and where they meet the slash between them makes
    // "../" of a location's last two dots and "/.." of a name's first two.
    if (strstr(location, "../") != nullptr || strstr(location, "/..") != nullptr) return true;
    const size_t n = strlen(location);
    if (n >= 2 && location[n - 1] == '.' && location[n - 2] == '.') return true;
    if (name[0] == '.' && name[1] == '.') return true;
    return strstr(name, "../") != nullptr || strstr(name, "/..") != nullptr;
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
