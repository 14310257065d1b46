// A fresh configuration file: the base section alone.
#include "sl_conf_file.h"
#include "sl_conf_syntax.h"
#include "sl_messages.h"
#include "sl_paths.h"
#include "syslogng.h"

int32_t sl_syslogng_setConf(void) {
    const sl::FsPath conf(sl::kConfPath);
    const sl::FsPath tmp(sl::kTmpConfPath);
    // Written aside and renamed into place: the old file stays until the new one is whole.
    sl::Replacement next(tmp.c_str(), conf.c_str());
    if (!next) {
        slLog(SL_MSG_SETCONF_OPEN, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    sl::Writer out(next.stream());
    out.put(kConfBaseSection);
    if (!out.ok() || !next.commit()) {
        slLog(SL_MSG_SETCONF_WRITE, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}
