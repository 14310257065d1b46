// The text of one rule block or web block.
#include <cstring>

#include "sl_block_markers.h"
#include "sl_conf_file.h"
#include "sl_conf_writer.h"
#include "sl_conf_values.h"
#include "sl_messages.h"
#include "sl_numbers.h"
#include "sl_paths.h"
#include "sl_rule_params.h"

namespace {

using sl::Decimal;

// Characters with a meaning in the daemon's patterns.
constexpr char kPatternSyntax[] = "\\()[]{}*+?|^$";

// The room for a line's fixed pieces and numbers: every line of a block fits
// it with its values (each at most a record's field).
constexpr size_t kLineFixed = 256;
static_assert(kLineFixed + 3 * SL_TEXT_LEN <= sl::Writer::kRoomMax, "a line fits the writer's room");

// Puts a line together straight in the writer's buffer.
class Line {
public:
    Line(sl::Writer &out, size_t values) : out_(out), at_(out.room(kLineFixed + values)) {}
    ~Line() { out_.advance(at_); }
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;

    template <size_t N>
    Line &operator<<(const char (&piece)[N]) {
        return bytes(piece, N - 1);
    }
    Line &operator<<(const Decimal &d) { return bytes(d.text(), d.length()); }
    Line &text(const char *value) { return bytes(value, strlen(value)); }
    Line &number(int n) { return *this << Decimal(n); }

private:
    Line &bytes(const char *from, size_t n) {
        memcpy(at_, from, n);
        at_ += n;
        return *this;
    }
    sl::Writer &out_;
    char *at_;
};

void writeDestination(sl::Writer &out, const SlLogRule &rule, const Decimal &n, const Decimal &c) {
    switch (rule.destination) {
        case SL_DEST_FILE: {
            Line line(out, 2 * SL_TEXT_LEN + SL_TEXT_LEN);
            line << SL_CONF_DEST_LEAD;
            line << n << "_";
            line.text(rule.fileName) << SL_CONF_FILE_OPEN;
            line.text(rule.fileLocation) << "/";
            line.text(rule.fileName) << SL_CONF_FILE_CLOSE;
            if (rule.fileSizeLimit != 0) {
                line << SL_CONF_FILE_LIMIT;
                line.number(static_cast<int>(rule.fileSizeLimit)) << ")";
            }
            line << SL_CONF_DECL_END;
            break;
        }
        case SL_DEST_REMOTE: {
            Line line(out, SL_TEXT_LEN);
            line << SL_CONF_DEST_LEAD;
            line << n << SL_CONF_UDP_OPEN;
            line.text(rule.remoteIp) << SL_CONF_UDP_PORT;
            line.number(static_cast<int>(rule.remotePort)) << SL_CONF_UDP_END;
            break;
        }
        case SL_DEST_WEB: {
            Line line(out, 0);
            line << SL_CONF_DEST_LEAD;
            line << n << "_";
            line << c << SL_CONF_WEB_OPEN;
            line << n << "_";
            line << c << SL_CONF_WEB_CLOSE;
            break;
        }
        default:
            break;
    }
}

// The destination reference that ends a log statement, with its newline.
void writeReference(Line &line, const SlLogRule &rule, const Decimal &n, const Decimal &c) {
    switch (rule.destination) {
        case SL_DEST_FILE:
            line << SL_CONF_REF SL_CONF_REF_ID;
            line << n << "_";
            line.text(rule.fileName) << SL_CONF_REF_END;
            break;
        case SL_DEST_CONSOLE:
            line << SL_CONF_REF SL_CONF_CONSOLE SL_CONF_REF_END;
            break;
        case SL_DEST_TELNET:
            line << SL_CONF_REF SL_CONF_TELNET SL_CONF_REF_END;
            break;
        case SL_DEST_REMOTE:
            line << SL_CONF_REF SL_CONF_REF_ID;
            line << n << SL_CONF_REF_END;
            break;
        case SL_DEST_WEB:
            line << SL_CONF_REF SL_CONF_REF_ID;
            line << n << "_";
            line << c << SL_CONF_WEB_TAG SL_CONF_REF_END;
            break;
        default:
            line << SL_CONF_NO_REF;
            break;
    }
}

// One function for both sources: the target has little room for code.
void writeStatement(sl::Writer &out, bool kernel, const SlLogRule &rule, const Decimal &n, const Decimal &c) {
    Line line(out, SL_TEXT_LEN);
    if (kernel) {
        line << SL_CONF_KERNEL_LOG;
    } else {
        line << SL_CONF_USER_LOG;
    }
    if (rule.logLevel < sl::kLogLevelCount) {
        line << SL_CONF_CLAUSE;
        line.text(log_level[rule.logLevel]) << SL_CONF_CLAUSE_END;
    }
    if (rule.filterText[0] != '\0') {
        line << SL_CONF_CLAUSE;
        line << n << SL_CONF_CLAUSE_END;
    }
    writeReference(line, rule, n, c);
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
    {
        Line line(out, SL_TEXT_LEN);
        writeReference(line, *rule, Decimal(static_cast<int>(instance)), Decimal(static_cast<int>(conn)));
    }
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

// A marker line, put together straight in the block (the bytes of blockMarkers).
void writeMarker(sl::Writer &out, bool start, uint32_t destination, const Decimal &n, const Decimal &c) {
    Line line(out, 0);
    if (start) {
        line << SL_CONF_START_LEAD;
    } else {
        line << SL_CONF_END_LEAD;
    }
    line << n;
    if (destination == SL_DEST_WEB) {
        line << "_";
        line << c << SL_CONF_WEB_TAG;
    }
    if (start) {
        line << SL_CONF_START_TAIL "\n";
    } else {
        line << SL_CONF_END_TAIL "\n";
    }
}

}  // namespace

int32_t sl::writeBlock(Writer &out, const SlLogRule &rule, int32_t instance, int32_t conn) {
    const Decimal n(static_cast<int>(instance));
    const Decimal c(static_cast<int>(conn));
    out.put(SL_CONF_BLOCK_GAP, sizeof SL_CONF_BLOCK_GAP - 1);
    writeMarker(out, true, rule.destination, n, c);
    if (rule.destination > SL_DEST_WEB) {
        writeMarker(out, false, SL_DEST_FILE, n, c);
        slLog(SL_MSG_ADD_NO_DEST);
        return SL_FAIL;
    }
    int32_t result = SL_OK;
    writeDestination(out, rule, n, c);
    if (rule.filterText[0] != '\0') {
        // The record keeps the user's text; only the copy is escaped.
        char escaped[SL_TEXT_LEN];
        copyText(escaped, rule.filterText);
        sl_syslogng_updateFilterString(escaped);
        Line line(out, SL_TEXT_LEN);
        line << SL_CONF_FILTER;
        line << n << SL_CONF_MATCH_OPEN;
        line.text(escaped) << SL_CONF_MATCH_END;
    }
    switch (rule.source) {
        case SL_SRC_USER:
            writeStatement(out, false, rule, n, c);
            break;
        case SL_SRC_KERNEL:
            writeStatement(out, true, rule, n, c);
            break;
        case SL_SRC_BOTH:
            writeStatement(out, false, rule, n, c);
            writeStatement(out, true, rule, n, c);
            break;
        default:
            slLog(SL_MSG_ADD_NO_SOURCE);
            result = SL_FAIL;
            break;
    }
    writeMarker(out, false, rule.destination, n, c);
    return result;
}
