// Cutting one rule block or web block out of the configuration file.
#include "sl_conf_writer.h"

int32_t sl_syslogng_removeInstanceConf(const SlLogRule *rule, int32_t instance, int32_t conn) {
    const sl::BlockMarkers markers = sl::blockMarkers(rule->destination, instance, conn);
    sl::BlockEdit edit;
    edit.cuts = &markers;
    edit.cutCount = 1;
    edit.log = sl::EditLog::Remove;
    edit.absentIsEmpty = false;  // a file that is not there is reported
    return sl::editConf(edit);
}
