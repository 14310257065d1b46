// One edit of the configuration file: a single copy through the temporary file.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sl_conf_syntax.h"
#include "sl_ip_address.h"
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

// Whether the address text that ends at close (the quote before " port(") is
// surely another than address: the quoted text of a remote declaration,
// spelled plainly with other bits. Any other spelling may be the address.
bool otherAddress(const char *bytes, const char *close, uint32_t address) {
    static constexpr char kOpen[] = SL_CONF_UDP_OPEN;
    constexpr size_t kOpenLength = sizeof kOpen - 1;
    char text[16];  // the longest plain spelling and its NUL
    const char *from = close;
    while (from > bytes && from[-1] != '"') {
        if (close - --from >= static_cast<ptrdiff_t>(sizeof text)) return false;
    }
    const size_t length = static_cast<size_t>(close - from);
    if (static_cast<size_t>(from - bytes) < kOpenLength || memcmp(from - kOpenLength, kOpen, kOpenLength) != 0) {
        return false;
    }
    memcpy(text, from, length);
    text[length] = '\0';
    uint32_t bits = 0;
    return plainAddress(text, &bits) && bits != address;
}

// The first place in bytes where a remote block's port may be the one whose
// digits are given, for address: " port(" after a quote, with the digits later
// on its line (or a line that the bytes' end cuts), where the address before
// it may be the one given, or null.
const char *findPort(const char *bytes, size_t n, const char *digits, size_t length, uint32_t address) {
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
        // The digits first: the address is read only where the port may be the one.
        const bool port = nl == nullptr ||
                          findText(from, static_cast<size_t>(static_cast<const char *>(nl) - from), digits, length) != nullptr;
        if (port && !otherAddress(bytes, at - 2, address)) return at;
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
    // Whether the line names dest; the line is read in place, so a test that
    // is not the last on it reads a copy.
    bool names(const RuleDest &dest, bool last) {
        if (ignored_) return false;
        if (last) return lineNamesDest(text_, dest);
        char copy[sizeof text_];
        memcpy(copy, text_, length_ + 1);
        return lineNamesDest(copy, dest);
    }
    void reset() {
        length_ = 0;
        text_[0] = '\0';
        ignored_ = false;
    }

private:
    char text_[4 * SL_TEXT_LEN] = "";
    size_t length_ = 0;
    bool ignored_ = false;
};

static constexpr char kAnyStart[] = SL_CONF_START_LEAD;
static_assert(kAnyStart[0] == kMarkerLead, "every start marker begins with the lead");

// The conflict scan: the destination line of every rule block that the copy
// keeps is compared with what the blocks to append claim.
class ConflictScan {
public:
    ConflictScan(const BlockEdit &edit) : edit_(edit), appends_(edit.appends), count_(edit.appendCount) {
        BlockAppend *appends = appends_;
        const size_t count = count_;
        for (size_t i = 0; i < count; ++i) {
            if (appends[i].claimed.kind == DestKind::Shared) continue;
            ++claims_;
            single_ = &appends[i].claimed;
        }
        if (claims_ != 1) return;
        // Text that a line must hold to name the one claimed destination; the
        // bytes without it need no look at the blocks' starts. An absolute
        // file: a slash and the last part of its path, byte for byte
        // (normalizing keeps a path absolute and copies its parts). A remote
        // host: the quote that ends an address and " port(", then on the same
        // line its port's digits, which the number holds once its blanks, sign
        // and leading zeros are passed (an address has too many spellings to
        // be looked for).
        if (single_->kind == DestKind::File && single_->path[0] == '/') {
            needle_ = strrchr(single_->path, '/');
            needleLength_ = strlen(needle_);
            if (needleLength_ == 1) needleLength_ = 0;  // the root: every line may name it
        } else if (single_->kind == DestKind::Remote && single_->remote.port > 0) {
            port_ = Decimal(single_->remote.port);
            needle_ = port_.text();
            needleLength_ = port_.length();
        }
    }

    // How far a run of lines that are not looked at may go: where no claimed
    // destination can be named, only lines that begin with editLead matter.
    RunLead runLead(const char *bytes, size_t n, bool final, const char *editLead) const {
        if (claims_ == 0) return RunLead{editLead, n};
        if (needleLength_ == 0) return RunLead{kAnyStart, n};
        const char *hit = single_->kind == DestKind::File ? findText(bytes, n, needle_, needleLength_)
                                                          : findPort(bytes, n, needle_, needleLength_, single_->remote.address);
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
    }

    // Whether the line starts a rule block whose destination line is to be watched.
    bool watchAfter(const char *head, size_t n) { return claims_ != 0 && ruleStartOf(head, n, &watched_); }

    // False once the request is refused for a conflict: nothing more of the
    // copy, which is dropped, need reach the disk.
    bool watch(const char *bytes, size_t n, bool ended) {
        line_.add(bytes, n);
        if (!ended) return !refused_;
        size_t tested = 0;
        for (size_t i = 0; i < count_; ++i) {
            BlockAppend &a = appends_[i];
            if (a.claimed.kind == DestKind::Shared) continue;
            ++tested;
            if (a.instance == watched_ || a.conflict.found) continue;
            if (line_.names(a.claimed, tested == claims_)) {
                a.conflict = Conflict{true, watched_};
                refused_ = refused_ || staysAbsent(a);
            }
        }
        line_.reset();
        return !refused_;
    }

    // After the copy: the first block to append that meets a conflict, with a
    // block the file keeps or with one appended before it; count when none.
    size_t firstConflict() {
        for (size_t i = 0; i < count_; ++i) {
            BlockAppend &a = appends_[i];
            if (a.present) continue;
            if (a.conflict.found) return i;
            for (size_t j = 0; j < i; ++j) {
                if (appends_[j].present || !sameDest(appends_[j].claimed, a.claimed)) continue;
                a.conflict = Conflict{true, appends_[j].instance};
                return i;
            }
        }
        return count_;
    }

private:
    // A block found in the file is not appended, and its conflict refuses
    // nothing; a block the edit cuts is never found, and a lone append found
    // ends the copy with nothing written.
    bool staysAbsent(const BlockAppend &a) const {
        if (count_ == 1 && edit_.cutCount == 0) return true;
        for (size_t i = 0; i < edit_.cutCount; ++i) {
            if (strcmp(edit_.cuts[i].start, a.markers.start) == 0) return true;
        }
        return false;
    }

    const BlockEdit &edit_;
    BlockAppend *appends_;
    size_t count_;
    bool refused_ = false;
    size_t claims_ = 0;
    const RuleDest *single_ = nullptr;  // the claim, when there is one
    Decimal port_{0};
    const char *needle_ = nullptr;
    size_t needleLength_ = 0;
    int32_t watched_ = 0;
    DestLine line_;
};

// Where the copy stands between two lines that it looks at.
struct CopyState {
    const BlockEdit &edit;
    ConflictScan &scan;
    const char *skipEnd;  // the end marker of the block being cut, or null
    size_t present;       // blocks to append whose start marker is in the file
};

// The line decider: what the copy does with a line that begins with the
// marker lead. Markers count only at the start of a line. A missing end marker
// cuts everything after the start; another start marker starts another cut.
LineDecision decideLine(CopyState &st, const char *head, size_t n) {
    if (st.skipEnd != nullptr) {
        if (!lineStartsWith(head, n, st.skipEnd)) return LineDecision{LineAction::Drop, LineAction::Drop};
        st.skipEnd = nullptr;
        return LineDecision{LineAction::Drop, LineAction::Copy};
    }
    // Only a start marker can matter from here on.
    static_assert(SL_CONF_RULE_START[1] == '>' && SL_CONF_WEB_START[1] == '>',
                  "start markers open with the same two bytes");
    if (n < 2 || head[1] != '>') return LineDecision{LineAction::Copy, LineAction::Copy};
    const BlockEdit &edit = st.edit;
    for (size_t i = 0; i < edit.cutCount; ++i) {
        if (!lineStartsWith(head, n, edit.cuts[i].start)) continue;
        // The blank lines that the writer put before the block go with it.
        st.skipEnd = edit.cuts[i].end;
        return LineDecision{LineAction::Drop, LineAction::Drop, false, sizeof SL_CONF_BLOCK_GAP - 1};
    }
    for (size_t i = 0; i < edit.appendCount; ++i) {
        BlockAppend &a = edit.appends[i];
        if (a.present || !lineStartsWith(head, n, a.markers.start)) continue;
        // Already there, whatever it holds: nothing is written for it, and
        // with nothing else to do the copy ends here.
        a.present = true;
        if (++st.present == edit.appendCount && edit.cutCount == 0) {
            return LineDecision{LineAction::Stop, LineAction::Stop};
        }
        break;
    }
    return LineDecision{LineAction::Copy, LineAction::Copy, st.scan.watchAfter(head, n)};
}

// What a line must begin with to be decided, outside a cut and the conflict
// scan: what the edit's markers have in common.
void commonLead(const BlockEdit &edit, char (&lead)[sizeof(BlockMarkers::start)]) {
    lead[0] = '\0';
    for (size_t i = 0; i < edit.cutCount + edit.appendCount; ++i) {
        const char *start = i < edit.cutCount ? edit.cuts[i].start : edit.appends[i - edit.cutCount].markers.start;
        if (i == 0) copyText(lead, start);
        size_t k = 0;
        while (lead[k] != '\0' && lead[k] == start[k]) ++k;
        lead[k] = '\0';
    }
}

// The old file's bytes into the new one, without the blocks that the edit cuts.
ScanResult copyOld(const BlockEdit &edit, FILE *in, FILE *out, ConflictScan &scan) {
    char editLead[sizeof(BlockMarkers::start)];
    commonLead(edit, editLead);
    CopyState st{edit, scan, nullptr, 0};
    return scanLines(
        in, out, [&st](const char *head, size_t n) { return decideLine(st, head, n); },
        [&scan](const char *bytes, size_t n, bool ended) { return scan.watch(bytes, n, ended); },
        [&](const char *bytes, size_t n, bool final) {
            return st.skipEnd != nullptr ? RunLead{st.skipEnd, n} : scan.runLead(bytes, n, final, editLead);
        });
}

}  // namespace

bool refusesRule(const SlLogRule &rule, int32_t instance, const RuleDest &dest) {
    const Refusal refused = ruleRefusal(rule, dest);
    if (!refused) return false;
    char number[16];
    slLog(SL_MSG_ADD_REFUSED, static_cast<int>(instance), SL_RULE_NOT_WRITTEN, modelParamName(refused.param->id),
          fieldText(rule, refused.param->field, number), refused.message);
    return true;
}

BlockAppend appendOf(const SlLogRule &rule, int32_t instance, int32_t conn) {
    BlockAppend a{};
    a.rule = &rule;
    a.instance = instance;
    a.conn = conn;
    return a;
}

int32_t editConf(const BlockEdit &edit) {
    // A rule block claims its file or address; web blocks claim nothing.
    for (size_t i = 0; i < edit.appendCount; ++i) {
        BlockAppend &a = edit.appends[i];
        a.markers = blockMarkers(a.rule->destination, a.instance, a.conn);
        ruleDest(*a.rule, a.claimed, edit.paths);
        a.present = false;
        a.conflict = Conflict{false, 0};
        if (refusesRule(*a.rule, a.instance, a.claimed)) return SL_FAIL;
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
        if (edit.appendCount == 0) return SL_OK;  // nothing to cut
    }
    Replacement next(kTmpConfPath, kConfPath, in ? fileno(in.get()) : -1, StreamBuffer::None);
    // Whatever the disk does with the new file, the old one is read to its
    // end: a rule that conflicts is refused for the conflict, not for the disk.
    ConflictScan scan(edit);
    const ScanResult result = in ? copyOld(edit, in.get(), next ? next.stream() : nullptr, scan) : ScanResult::Done;
    if (!next) logOpen(edit.log, true);
    if (result == ScanResult::Stopped) return next ? SL_OK : SL_ERR_FILE_OPEN;  // nothing to write
    if (result == ScanResult::ReadError) {
        // Without the whole old file no conflict can be known.
        logRead(edit.log);
        return SL_ERR_FILE_OPEN;
    }
    if (result == ScanResult::WriteError) logWrite(edit.log);
    const bool written = next && result == ScanResult::Done;

    const size_t conflicted = scan.firstConflict();
    if (conflicted != edit.appendCount) {
        // The copy is dropped: the file stays as it was.
        if (edit.tellConflicts) return SL_ERR_INVALID_VALUE;
        const BlockAppend &a = edit.appends[conflicted];
        char described[SL_TEXT_LEN];
        describeDest(a.claimed, described, sizeof described);
        slLog(SL_MSG_ADD_CONFLICT, static_cast<int>(a.instance), described, static_cast<int>(a.conflict.instance));
        return SL_FAIL;
    }
    if (!written) return SL_ERR_FILE_OPEN;  // logged above

    int32_t status = SL_OK;
    Writer out(next.stream());
    // A file that is not there yet starts as every file the daemon runs on.
    if (!in) out.put(kConfBaseSection, sizeof kConfBaseSection - 1);
    for (size_t i = 0; i < edit.appendCount; ++i) {
        const BlockAppend &a = edit.appends[i];
        if (a.present) continue;
        const int32_t block = writeBlock(out, *a.rule, a.instance, a.conn);
        if (status == SL_OK) status = block;
    }
    if (!out.flush() || !next.commit()) {
        logWrite(edit.log);
        return SL_ERR_FILE_OPEN;
    }
    return status;
}

}  // namespace sl
