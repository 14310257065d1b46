// Appending one rule block or web block to the configuration file.
#include <cstring>

#include "sl_block_markers.h"
#include "sl_conf_file.h"
#include "sl_conf_writer.h"
#include "sl_conf_values.h"
#include "sl_messages.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace {

// Characters with a meaning in the daemon's patterns.
constexpr char kPatternSyntax[] = "\\()[]{}*+?|^$";

void writeDestination(sl::Writer &out, const SlLogRule &rule, int32_t n, int32_t c) {
    switch (rule.destination) {
        case SL_DEST_FILE:
            if (rule.fileSizeLimit != 0) {
                out.putf(SL_CONF_FILE_DEST_LIMITED, static_cast<int>(n), rule.fileName,
                         rule.fileLocation, rule.fileName, static_cast<int>(rule.fileSizeLimit));
            } else {
                out.putf(SL_CONF_FILE_DEST, static_cast<int>(n), rule.fileName, rule.fileLocation,
                         rule.fileName);
            }
            break;
        case SL_DEST_REMOTE:
            out.putf(SL_CONF_REMOTE_DEST, static_cast<int>(n), rule.remoteIp,
                     static_cast<int>(rule.remotePort));
            break;
        case SL_DEST_WEB:
            out.putf(SL_CONF_WEB_DEST, static_cast<int>(n), static_cast<int>(c),
                     static_cast<int>(n), static_cast<int>(c));
            break;
        default:
            break;
    }
}

// The destination reference that ends a log statement, with its newline.
void writeReference(sl::Writer &out, const SlLogRule &rule, int32_t instance, int32_t conn) {
    const int n = static_cast<int>(instance);
    switch (rule.destination) {
        case SL_DEST_FILE:
            out.putf(SL_CONF_FILE_REF, n, rule.fileName);
            break;
        case SL_DEST_CONSOLE:
            out.putf(SL_CONF_NAMED_REF, SL_CONF_CONSOLE);
            break;
        case SL_DEST_TELNET:
            out.putf(SL_CONF_NAMED_REF, SL_CONF_TELNET);
            break;
        case SL_DEST_REMOTE:
            out.putf(SL_CONF_REMOTE_REF, n);
            break;
        case SL_DEST_WEB:
            out.putf(SL_CONF_WEB_REF, n, static_cast<int>(conn));
            break;
        default:
            out.put(SL_CONF_NO_REF);
            break;
    }
}

void writeStatement(sl::Writer &out, const char *prefix, const SlLogRule &rule, int32_t n,
                    int32_t c) {
    out.put(prefix);
    if (rule.logLevel < sl::kLogLevelCount) out.putf(SL_CONF_LEVEL_CLAUSE, log_level[rule.logLevel]);
    if (rule.filterText[0] != '\0') out.putf(SL_CONF_TEXT_CLAUSE, static_cast<int>(n));
    writeReference(out, rule, n, c);
}

}  // namespace

void sl_syslogng_updateFilterString(char *text) {
    constexpr size_t kMaxLength = SL_TEXT_LEN - 1;
    size_t length = strlen(text);
    for (size_t i = 0; text[i] != '\0';) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (sl::isAsciiAlnum(c)) {
            ++i;
        } else if (c == '\'' || c == '`' || c < 0x20 || c == 0x7f) {
            // Inside the single-quoted pattern these cannot be escaped (the
            // daemon substitutes backticks before it parses); the wildcard
            // keeps the line valid and still matches them.
            text[i++] = '.';
        } else if (c == '<' || c == '>') {
            // A backslash would make a word anchor of them in POSIX patterns;
            // a bracket is literal in both POSIX and PCRE ones.
            if (length + 2 <= kMaxLength) {
                memmove(text + i + 3, text + i + 1, length - i);
                text[i] = '[';
                text[i + 1] = static_cast<char>(c);
                text[i + 2] = ']';
                length += 2;
                i += 3;
            } else {
                text[i++] = '.';
            }
        } else if (length < kMaxLength) {
            memmove(text + i + 1, text + i, length - i + 1);
            text[i] = '\\';
            ++length;
            i += 2;
        } else if (strchr(kPatternSyntax, c) != nullptr) {
            // No room left for a backslash: a bare one of these could make the
            // pattern invalid, and the daemon would refuse the whole file.
            text[i++] = '.';
        } else {
            ++i;
        }
    }
}

int32_t sl_syslogng_setLogDest(FILE *stream, const SlLogRule *rule, int32_t instance,
                               int32_t conn) {
    sl::Writer out(stream);
    writeReference(out, *rule, instance, conn);
    return out.flush() ? SL_OK : SL_FAIL;
}

sl::BlockMarkers sl::blockMarkers(uint32_t destination, int32_t instance, int32_t conn) {
    BlockMarkers m{};
    const int n = static_cast<int>(instance);
    if (destination == SL_DEST_WEB) {
        snprintf(m.start, sizeof m.start, SL_CONF_WEB_START, n, static_cast<int>(conn));
        snprintf(m.end, sizeof m.end, SL_CONF_WEB_END, n, static_cast<int>(conn));
    } else {
        snprintf(m.start, sizeof m.start, SL_CONF_RULE_START, n);
        snprintf(m.end, sizeof m.end, SL_CONF_RULE_END, n);
    }
    return m;
}

namespace {

// A marker line, formatted straight into the block (the bytes of blockMarkers).
void writeMarker(sl::Writer &out, bool start, uint32_t destination, int n, int c) {
    if (destination == SL_DEST_WEB) {
        if (start) {
            out.putf(SL_CONF_WEB_START "\n", n, c);
        } else {
            out.putf(SL_CONF_WEB_END "\n", n, c);
        }
    } else if (start) {
        out.putf(SL_CONF_RULE_START "\n", n);
    } else {
        out.putf(SL_CONF_RULE_END "\n", n);
    }
}

}  // namespace

int32_t sl::writeBlock(Writer &out, const SlLogRule &rule, int32_t instance, int32_t conn) {
    const int n = static_cast<int>(instance);
    const int c = static_cast<int>(conn);
    out.put(SL_CONF_BLOCK_GAP);
    writeMarker(out, true, rule.destination, n, c);
    if (rule.destination > SL_DEST_WEB) {
        out.putf(SL_CONF_RULE_END "\n", static_cast<int>(instance));
        slLog(SL_MSG_ADD_NO_DEST);
        return SL_FAIL;
    }
    int32_t result = SL_OK;
    writeDestination(out, rule, instance, conn);
    if (rule.filterText[0] != '\0') {
        // The record keeps the user's text; only the copy is escaped.
        char escaped[SL_TEXT_LEN];
        copyText(escaped, rule.filterText);
        sl_syslogng_updateFilterString(escaped);
        out.putf(SL_CONF_TEXT_FILTER, static_cast<int>(instance), escaped);
    }
    switch (rule.source) {
        case SL_SRC_USER:
            writeStatement(out, SL_CONF_USER_LOG, rule, instance, conn);
            break;
        case SL_SRC_KERNEL:
            writeStatement(out, SL_CONF_KERNEL_LOG, rule, instance, conn);
            break;
        case SL_SRC_BOTH:
            writeStatement(out, SL_CONF_USER_LOG, rule, instance, conn);
            writeStatement(out, SL_CONF_KERNEL_LOG, rule, instance, conn);
            break;
        default:
            slLog(SL_MSG_ADD_NO_SOURCE);
            result = SL_FAIL;
            break;
    }
    writeMarker(out, false, rule.destination, n, c);
    return result;
}

int32_t sl_syslogng_addInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn) {
    sl::BlockEdit edit;
    edit.rule = rule;
    edit.instance = instance;
    edit.conn = conn;
    return sl::editConf(edit);
}
