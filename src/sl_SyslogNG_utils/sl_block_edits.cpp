// Appending one rule block or web block to the configuration file, and
// cutting one out again: each is one edit of the file.
#include "sl_conf_writer.h"

int32_t sl_syslogng_addInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn) {
    sl::BlockAppend append = sl::appendOf(*rule, instance, conn);
    sl::BlockEdit edit;
    edit.appends = &append;
    edit.appendCount = 1;
    return sl::editConf(edit);
}

int32_t sl_syslogng_removeInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn) {
    const sl::BlockMarkers markers = sl::blockMarkers(rule->destination, instance, conn);
    sl::BlockEdit edit;
    edit.cuts = &markers;
    edit.cutCount = 1;
    edit.log = sl::EditLog::Remove;
    edit.absentIsEmpty = false;  // a file that is not there is reported
    return sl::editConf(edit);
}
