// One edit of the configuration file: a single copy through the temporary file.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sl_conf_syntax.h"
#include "sl_conf_writer.h"
#include "sl_messages.h"
#include "sl_numbers.h"
#include "sl_paths.h"
#include "sl_rule_dest.h"
#include "sl_rule_params.h"

namespace sl {

// The scan looks only at lines that begin like a marker.
static_assert(SL_CONF_RULE_START[0] == kMarkerLead && SL_CONF_RULE_END[0] == kMarkerLead &&
                  SL_CONF_WEB_START[0] == kMarkerLead && SL_CONF_WEB_END[0] == kMarkerLead,
              "every marker begins with the marker lead");

namespace {

// An append reports the file it could not extend; a removal says which of the
// two files it could not open.
void logOpen(EditLog log, bool temporary) {
    if (log == EditLog::Append) {
        slLog(SL_MSG_ADD_OPEN, kConfPath);
    } else if (temporary) {
        slLog(SL_MSG_REMOVE_TMP_OPEN, kTmpConfPath);
    } else {
        slLog(SL_MSG_REMOVE_OPEN, kConfPath);
    }
}

void logRead(EditLog log) {
    if (log == EditLog::Append) {
        slLog(SL_MSG_ADD_READ, kConfPath);
    } else {
        slLog(SL_MSG_REMOVE_READ, kConfPath);
    }
}

void logWrite(EditLog log) {
    if (log == EditLog::Append) {
        slLog(SL_MSG_ADD_WRITE, kConfPath);
    } else {
        slLog(SL_MSG_REMOVE_WRITE, kTmpConfPath);
    }
}

// The rule block that a line starts, if it starts one: its instance number.
// Read by hand, as the writer writes it (no blank, no plus, no leading zero),
// so that a web block's marker or any other line is never taken for one.
bool ruleStartOf(const char *head, size_t n, int32_t *instance) {
    static_assert(sizeof SL_CONF_RULE_START == 8 && SL_CONF_RULE_START[3] == '%' &&
                      SL_CONF_RULE_START[4] == 'd' && SL_CONF_RULE_START[5] == '>' &&
                      SL_CONF_RULE_START[6] == '>',
                  "a rule block starts with the lead, the number and two closing marks");
    constexpr size_t kLead = 3;
    if (n <= kLead || memcmp(head, SL_CONF_RULE_START, kLead) != 0) return false;
    size_t at = kLead;
    const bool negative = head[at] == '-';
    if (negative) ++at;
    const size_t digits = at;
    int64_t value = 0;
    while (at < n && at - digits < 11 && head[at] >= '0' && head[at] <= '9') {
        value = value * 10 + (head[at++] - '0');
    }
    if (at == digits || (head[digits] == '0' && at - digits > 1)) return false;
    if (at + 2 > n || head[at] != '>' || head[at + 1] != '>') return false;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return false;
    *instance = static_cast<int32_t>(value);
    return true;
}

// The first place in bytes where text stands, or null.
const char *findText(const char *bytes, size_t n, const char *text, size_t length) {
    const char *end = bytes + n;
    for (const char *at = bytes; static_cast<size_t>(end - at) >= length; ++at) {
        at = static_cast<const char *>(memchr(at, text[0], static_cast<size_t>(end - at) - length + 1));
        if (at == nullptr) return nullptr;
        // The last byte first: most places end otherwise, and need no call.
        if (at[length - 1] == text[length - 1] && memcmp(at + 1, text + 1, length - 1) == 0) return at;
    }
    return nullptr;
}

// The first place in bytes where a remote block's port may be the one whose
// digits are given: " port(" after a quote, with the digits later on its line
// (or a line that the bytes' end cuts), or null.
const char *findPort(const char *bytes, size_t n, const char *digits, size_t length) {
    // Looked for from its "p", a byte far rarer in the file than the quote.
    static constexpr char kPort[] = SL_CONF_UDP_PORT;
    static_assert(kPort[0] == '"' && kPort[1] == ' ' && kPort[2] == 'p', "the port follows a quote and a blank");
    constexpr size_t kWord = sizeof kPort - 3;
    if (n < 2 + kWord) return nullptr;
    const char *end = bytes + n;
    for (const char *at = bytes + 2;; at += kWord) {
        if (end - at < static_cast<ptrdiff_t>(kWord)) return nullptr;
        at = findText(at, static_cast<size_t>(end - at), kPort + 2, kWord);
        if (at == nullptr) return nullptr;
        if (at[-2] != kPort[0] || at[-1] != kPort[1]) continue;
        const char *from = at + kWord;
        const void *nl = memchr(from, '\n', static_cast<size_t>(end - from));
        if (nl == nullptr) return at;
        const size_t rest = static_cast<size_t>(static_cast<const char *>(nl) - from);
        if (findText(from, rest, digits, length) != nullptr) return at;
    }
}

// The destination line after a rule block's start marker, gathered whole.
// Lines that the module writes are far shorter and hold no NUL; any other
// line names nothing that a rule could name.
class DestLine {
public:
    void add(const char *bytes, size_t n) {
        if (ignored_) return;
        // Only a declaration can name a destination: any other line is not
        // gathered (the lead is far shorter than a piece, which ends only at
        // the end of a line or of the reader's buffer).
        constexpr size_t kLead = sizeof SL_CONF_DEST_LEAD - 1;
        if (length_ == 0 && n >= kLead && memcmp(bytes, SL_CONF_DEST_LEAD, kLead) != 0) {
            ignored_ = true;
            return;
        }
        // A NUL byte is no part of a line the module writes.
        if (length_ + n >= sizeof text_ || memchr(bytes, '\0', n) != nullptr) {
            ignored_ = true;
            return;
        }
        memcpy(text_ + length_, bytes, n);
        length_ += n;
        text_[length_] = '\0';
    }
    bool names(const RuleDest &dest) {
        const bool found = !ignored_ && lineNamesDest(text_, dest);
        length_ = 0;
        text_[0] = '\0';
        ignored_ = false;
        return found;
    }

private:
    char text_[4 * SL_TEXT_LEN] = "";
    size_t length_ = 0;
    bool ignored_ = false;
};

}  // namespace

bool refusesRule(const SlLogRule &rule, int32_t instance, const RuleDest &dest) {
    const Refusal refused = ruleRefusal(rule, dest);
    if (!refused) return false;
    char number[16];
    slLog(SL_MSG_ADD_REFUSED, static_cast<int>(instance), modelParamName(refused.param->id),
          fieldText(rule, refused.param->field, number), refused.message);
    return true;
}

int32_t editConf(const BlockEdit &edit) {
    // A rule block claims its file or address: every other rule block's
    // destination line is compared with it in the same copy. Web blocks
    // claim nothing.
    RuleDest claimed;
    claimed.kind = DestKind::Shared;
    if (edit.rule != nullptr) {
        ruleDest(*edit.rule, claimed);
        if (refusesRule(*edit.rule, edit.instance, claimed)) return SL_FAIL;
    }

    const FsPath conf(kConfPath);
    // Whatever stands at the path, the open never waits (a FIFO, say); only a
    // regular file is read.
    File in(openRegular(conf.c_str()));
    if (!in) {
        if (errno != ENOENT || !edit.absentIsEmpty) {
            logOpen(edit.log, false);
            return SL_ERR_FILE_OPEN;
        }
        if (edit.rule == nullptr) return SL_OK;  // nothing to cut
    }
    Replacement next(kTmpConfPath, kConfPath, in ? fileno(in.get()) : -1, StreamBuffer::None);
    if (!next) {
        logOpen(edit.log, true);
        return SL_ERR_FILE_OPEN;
    }

    BlockMarkers added{};
    if (edit.rule != nullptr) added = blockMarkers(edit.rule->destination, edit.instance, edit.conn);
    Conflict conflict;
    int32_t watched = 0;
    DestLine line;
    // What a line must begin with to be decided, outside a cut: a line that
    // begins otherwise is copied. Only the markers of the edit can matter,
    // unless the conflict scan must see the rule blocks' starts.
    char editLead[sizeof added.start];
    copyText(editLead, edit.cut != nullptr ? edit.cut->start : added.start);
    if (edit.cut != nullptr && edit.rule != nullptr) {
        size_t i = 0;
        while (editLead[i] != '\0' && editLead[i] == added.start[i]) ++i;
        editLead[i] = '\0';
    }
    static constexpr char kAnyStart[] = SL_CONF_START_LEAD;
    static_assert(kAnyStart[0] == kMarkerLead, "every start marker begins with the lead");
    // Text that a line must hold to name the claimed destination; the bytes
    // without it need no look at the blocks' starts. An absolute file: a slash
    // and the last part of its path, byte for byte (normalizing keeps a path
    // absolute and copies its parts). A remote host: the quote that ends an
    // address and " port(", then on the same line its port's digits, which
    // the number holds once its blanks, sign and leading zeros are passed (an
    // address has too many spellings to be looked for).
    const char *needle = nullptr;
    size_t needleLength = 0;
    const Decimal port(claimed.kind == DestKind::Remote ? claimed.remote.port : 0);
    if (claimed.kind == DestKind::File && claimed.path[0] == '/') {
        needle = strrchr(claimed.path, '/');
        needleLength = strlen(needle);
        if (needleLength == 1) needleLength = 0;  // the root: every line may name it
    } else if (claimed.kind == DestKind::Remote && claimed.remote.port > 0) {
        needle = port.text();
        needleLength = port.length();
    }
    const auto runLead = [&](const char *bytes, size_t n, bool final) -> RunLead {
        if (claimed.kind == DestKind::Shared) return RunLead{editLead, n};
        if (needleLength == 0) return RunLead{kAnyStart, n};
        const char *hit = claimed.kind == DestKind::File ? findText(bytes, n, needle, needleLength)
                                                         : findPort(bytes, n, needle, needleLength);
        if (hit == nullptr && final) return RunLead{editLead, n};
        // Up to the line before the one that holds the hit (its block's start,
        // when it is a destination line); without a hit, the line that the
        // buffer's end cuts counts as one, since it may hold the text.
        const size_t at = hit != nullptr ? static_cast<size_t>(hit - bytes) : n;
        const void *nl = memrchr(bytes, '\n', at);
        const size_t prevEnd = nl != nullptr ? static_cast<size_t>(static_cast<const char *>(nl) - bytes) : 0;
        const void *before = prevEnd != 0 ? memrchr(bytes, '\n', prevEnd) : nullptr;
        if (before != nullptr) {
            return RunLead{editLead, static_cast<size_t>(static_cast<const char *>(before) - bytes) + 1};
        }
        // Every block start from here to the end of the hit's line is looked at.
        if (hit == nullptr) return RunLead{kAnyStart, n};
        const void *end = memchr(hit, '\n', n - at);
        return RunLead{kAnyStart, end != nullptr ? static_cast<size_t>(static_cast<const char *>(end) - bytes) + 1 : n};
    };
    if (in) {
        // Markers count only at the start of a line. A missing end marker cuts
        // everything after the start; another start marker starts another cut.
        bool skipping = false;
        const auto watch = [&](const char *bytes, size_t n, bool ended) {
            line.add(bytes, n);
            if (ended && line.names(claimed) && !conflict.found) {
                conflict.found = true;
                conflict.instance = watched;
            }
        };
        const ScanResult scan = scanLines(in.get(), next.stream(), [&](const char *head, size_t n) {
            if (skipping) {
                if (!lineStartsWith(head, n, edit.cut->end)) {
                    return LineDecision{LineAction::Drop, LineAction::Drop};
                }
                skipping = false;
                return LineDecision{LineAction::Drop, LineAction::Copy};
            }
            // Only a start marker can matter from here on.
            static_assert(SL_CONF_RULE_START[1] == '>' && SL_CONF_WEB_START[1] == '>',
                          "start markers open with the same two bytes");
            if (n < 2 || head[1] != '>') return LineDecision{LineAction::Copy, LineAction::Copy};
            if (edit.cut != nullptr && lineStartsWith(head, n, edit.cut->start)) {
                skipping = true;
                return LineDecision{LineAction::Drop, LineAction::Drop};
            }
            if (edit.rule != nullptr && lineStartsWith(head, n, added.start)) {
                return LineDecision{LineAction::Stop, LineAction::Stop};
            }
            const bool watchNext = claimed.kind != DestKind::Shared && ruleStartOf(head, n, &watched);
            return LineDecision{LineAction::Copy, LineAction::Copy, watchNext};
        }, watch, [&](const char *bytes, size_t n, bool final) {
            return skipping ? RunLead{edit.cut->end, n} : runLead(bytes, n, final);
        });
        if (scan == ScanResult::Stopped) return SL_OK;  // already there, whatever it holds
        if (scan == ScanResult::ReadError) {
            logRead(edit.log);
            return SL_ERR_FILE_OPEN;
        }
        if (scan == ScanResult::WriteError) {
            logWrite(edit.log);
            return SL_ERR_FILE_OPEN;
        }
    }

    if (conflict.found) {
        // The copy is dropped: the file stays as it was.
        if (edit.conflict != nullptr) {
            *edit.conflict = conflict;
            return SL_ERR_INVALID_VALUE;
        }
        char described[SL_TEXT_LEN];
        describeDest(claimed, described, sizeof described);
        slLog(SL_MSG_ADD_CONFLICT, static_cast<int>(edit.instance), described,
              static_cast<int>(conflict.instance));
        return SL_FAIL;
    }

    int32_t result = SL_OK;
    Writer out(next.stream());
    // A file that is not there yet starts as every file the daemon runs on.
    if (!in) out.put(kConfBaseSection, sizeof kConfBaseSection - 1);
    if (edit.rule != nullptr) result = writeBlock(out, *edit.rule, edit.instance, edit.conn);
    if (!out.flush() || !next.commit()) {
        logWrite(edit.log);
        return SL_ERR_FILE_OPEN;
    }
    return result;
}

}  // namespace sl
