// Cutting one rule block or web block out of the configuration file.
#include "sl_block_markers.h"
#include "sl_conf_file.h"
#include "sl_messages.h"
#include "sl_paths.h"

int32_t sl_syslogng_removeInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn) {
    const sl::BlockMarkers markers = sl::blockMarkers(rule->destination, instance, conn);
    const sl::FsPath conf(sl::kConfPath);
    const sl::FsPath tmp(sl::kTmpConfPath);

    sl::File in(fopen(conf.c_str(), "re"));
    if (!in) {
        slLog(SL_MSG_REMOVE_OPEN, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    sl::Replacement copy(tmp.c_str(), conf.c_str());
    if (!copy) {
        slLog(SL_MSG_REMOVE_TMP_OPEN, sl::kTmpConfPath);
        return SL_ERR_FILE_OPEN;
    }

    // Markers count only at the start of a line. A missing end marker drops
    // everything after the start; another start marker starts another skip.
    bool skipping = false;
    const sl::ScanResult scan =
        sl::scanLines(in.get(), copy.stream(), [&](const char *head, size_t n) {
            if (!skipping) {
                if (!sl::lineStartsWith(head, n, markers.start)) return sl::LineAction::Copy;
                skipping = true;
            } else if (sl::lineStartsWith(head, n, markers.end)) {
                skipping = false;
            }
            return sl::LineAction::Drop;
        });
    if (scan == sl::ScanResult::ReadError) {
        slLog(SL_MSG_REMOVE_READ, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    if (scan != sl::ScanResult::Done || !copy.commit()) {
        slLog(SL_MSG_REMOVE_WRITE, sl::kTmpConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}
