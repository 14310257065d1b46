// One edit of the configuration file: a single copy through the temporary file.
#include <cerrno>

#include "sl_conf_syntax.h"
#include "sl_conf_writer.h"
#include "sl_messages.h"
#include "sl_paths.h"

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

}  // namespace

int32_t editConf(const BlockEdit &edit) {
    if (edit.rule != nullptr && refusesRule(*edit.rule, edit.instance)) return SL_FAIL;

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
    Replacement next(kTmpConfPath, kConfPath, in ? fileno(in.get()) : -1);
    if (!next) {
        logOpen(edit.log, true);
        return SL_ERR_FILE_OPEN;
    }

    BlockMarkers added{};
    if (edit.rule != nullptr) added = blockMarkers(edit.rule->destination, edit.instance, edit.conn);
    if (in) {
        // Markers count only at the start of a line. A missing end marker cuts
        // everything after the start; another start marker starts another cut.
        bool skipping = false;
        const ScanResult scan = scanLines(in.get(), next.stream(), [&](const char *head, size_t n) {
            if (skipping) {
                if (!lineStartsWith(head, n, edit.cut->end)) {
                    return LineDecision{LineAction::Drop, LineAction::Drop};
                }
                skipping = false;
                return LineDecision{LineAction::Drop, LineAction::Copy};
            }
            if (edit.cut != nullptr && lineStartsWith(head, n, edit.cut->start)) {
                skipping = true;
                return LineDecision{LineAction::Drop, LineAction::Drop};
            }
            if (edit.rule != nullptr && lineStartsWith(head, n, added.start)) {
                return LineDecision{LineAction::Stop, LineAction::Stop};
            }
            return LineDecision{LineAction::Copy, LineAction::Copy};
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
