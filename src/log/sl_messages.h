// Every message the module logs: severity, function name, line, format.
// Used as slLog(SL_MSG_..., values...); the tests read the same entries.
#pragma once

#include "sl_log.h"

#define SL_PREFIX "libsyslogng{%s, %d}:"

// Dispatch
#define SL_MSG_OP_UNSUPPORTED \
    SL_LOG_DEBUG, "sl_syslogng_handler", 359, \
        SL_PREFIX "Operation not supported by this SL. Received Operation Code: %d\n"

// List heads
#define SL_MSG_CREATE_OBJ_FAILED SL_LOG_CRIT, "HELP_CREATE_OBJ", 102, SL_PREFIX " malloc failed\n"

// Instance numbers and the rule loader
#define SL_MSG_INSTANCE_STRDUP \
    SL_LOG_ERR, "sl_syslogng_getObjInstanceNumber", 47, SL_PREFIX "strdup failed for ObjName %s\n"
#define SL_MSG_INSTANCE_UNSUPPORTED                         \
    SL_LOG_ERR, "sl_syslogng_getObjInstanceNumber", 59, \
        SL_PREFIX "Received Object %s is not supported\n"
#define SL_MSG_INSTANCE_INVALID                             \
    SL_LOG_ERR, "sl_syslogng_getObjInstanceNumber", 67, \
        SL_PREFIX "Received Object %s has invalid instance number %d\n"
#define SL_MSG_LOADER_NO_HEAD \
    SL_LOG_ERR, "sl_syslogng_getConfigFromDb", 96, SL_PREFIX "Object creation failed for Obj: %s\n"
#define SL_MSG_LOADER_DB_FAILED                       \
    SL_LOG_ERR, "sl_syslogng_getConfigFromDb", 170, \
        SL_PREFIX "TULMA_GETVALUE_FROM_DB failed for Obj: %s\n"

// Configuration file
#define SL_MSG_SETCONF_OPEN SL_LOG_ERR, "sl_syslogng_setConf", 192, SL_PREFIX "File %s open failed\n"
#define SL_MSG_SETCONF_WRITE SL_LOG_ERR, "sl_syslogng_setConf", 197, SL_PREFIX "File %s write failed\n"
// The file is replaced, but its new name may not survive a power cut.
#define SL_MSG_CONF_DIR_SYNC \
    SL_LOG_ERR, "sl_syslogng_setConf", 199, SL_PREFIX "File %s replaced, directory sync failed\n"
// A stored address that names another host than it seems to: written all the same.
#define SL_MSG_SETCONF_AMBIGUOUS SL_LOG_ERR, "sl_syslogng_setConf", 188, SL_RULE_VALUE_FORMAT
#define SL_MSG_REBUILD_NO_MEMORY SL_LOG_CRIT, "sl_syslogng_setConf", 185, SL_PREFIX " malloc failed\n"

// Block writer
#define SL_MSG_ADD_OPEN \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 281, SL_PREFIX "File %s open failed\n"
// What became of a stored rule for one of its values, and why: one stem for
// the rule left out and the rule written all the same.
#define SL_RULE_VALUE_FORMAT SL_PREFIX "Rule %d %s: %s \"%s\": %s\n"
#define SL_RULE_NOT_WRITTEN "not written"
#define SL_RULE_WRITTEN "written"
#define SL_MSG_ADD_REFUSED SL_LOG_ERR, "sl_syslogng_addInstanceConf", 286, SL_RULE_VALUE_FORMAT
// The rule that was not written comes first and the one already in the file last, as in "Rule 5
// not written: ... is already used by rule 2".
#define SL_MSG_ADD_CONFLICT                           \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 289, \
        SL_PREFIX "Rule %d not written: %s is already used by rule %d\n"
#define SL_MSG_ADD_READ \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 295, SL_PREFIX "File %s read failed\n"
// writeBlock logs this for a destination above SL_DEST_WEB, after both marker lines are written,
// so the block is empty but closed.
#define SL_MSG_ADD_NO_DEST \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 322, SL_PREFIX "Log Destination not specified by user\n"
// By now the destination and any filter are written; the block gets no log statement, but its end
// marker still follows.
#define SL_MSG_ADD_NO_SOURCE \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 373, SL_PREFIX "Log Source not specified by user\n"
#define SL_MSG_ADD_WRITE \
    SL_LOG_ERR, "sl_syslogng_addInstanceConf", 380, SL_PREFIX "File %s write failed\n"

// Block removal
#define SL_MSG_REMOVE_OPEN \
    SL_LOG_ERR, "sl_syslogng_removeInstanceConf", 410, SL_PREFIX "File %s open failed\n"
// Same text as the entry before it: only the number, 416 against 410, and the path tell them apart
// in a log.
#define SL_MSG_REMOVE_TMP_OPEN \
    SL_LOG_ERR, "sl_syslogng_removeInstanceConf", 416, SL_PREFIX "File %s open failed\n"
#define SL_MSG_REMOVE_READ \
    SL_LOG_ERR, "sl_syslogng_removeInstanceConf", 430, SL_PREFIX "File %s read failed\n"
#define SL_MSG_REMOVE_WRITE \
    SL_LOG_ERR, "sl_syslogng_removeInstanceConf", 434, SL_PREFIX "File %s write failed\n"

// Startup and process lookup
#define SL_MSG_INIT_START_FAILED \
    SL_LOG_ERR, "sl_syslogng_init", 91, SL_PREFIX "Syslog-ng process failed to start... Command - %s Error: %m\n"
// Startup goes on after this and its status reflects only the daemon's start, so the log is where
// a failed list read shows.
#define SL_MSG_INIT_DB_FAILED \
    SL_LOG_ERR, "sl_syslogng_init", 62, SL_PREFIX "GET Objlist from DB failed for Obj: %s\n"
// Written to standard error on every failed start, whatever the log controls say.
#define SL_STDERR_START_FAILED "ERROR!! Syslog-ng process failed to start... Command - %s Error: %m\n"
// Takes no values. Startup uses this lookup to choose between SIGHUP and a new start.
#define SL_MSG_PROC_OPEN SL_LOG_ERR, "sl_syslogng_getRunningStatus", 521, SL_PREFIX "can't open /proc \n"

// Rule changes
#define SL_MSG_MODIFY_PROTECTED_PARAM \
    SL_LOG_ERR, "sl_syslogng_modify", 126, SL_PREFIX "Only file size modify is allowed by the system for this rule\n"
// loadStored picks this entry for a change and the one numbered 149 for a delete; the texts are
// equal and both end in SL_ERR_DB_READ.
#define SL_MSG_MODIFY_DB_FAILED \
    SL_LOG_ERR, "sl_syslogng_modify", 136, SL_PREFIX "GET Objlist from DB failed for Obj: %s\n"
// Logged when a request deletes the protected instance; a change to it is checked parameter by
// parameter and logs number 126 instead.
#define SL_MSG_MODIFY_PROTECTED_DELETE \
    SL_LOG_ERR, "sl_syslogng_modify", 143, SL_PREFIX "This instance cannot be modified or deleted !!\n"
#define SL_MSG_DELETE_DB_FAILED \
    SL_LOG_ERR, "sl_syslogng_modify", 149, SL_PREFIX "GET Objlist from DB failed for Obj: %s\n"
// Logged before any object is checked, so the file is untouched when the request fails.
#define SL_MSG_MODIFY_NO_MEMORY SL_LOG_CRIT, "sl_syslogng_modify", 112, SL_PREFIX " malloc failed\n"

// Error response
#define SL_MSG_ERRRESP_NO_HEAD \
    SL_LOG_CRIT, "sl_syslogng_setErrorResp", 474, SL_PREFIX "HELP_CREATE_OBJ failed for ErrObj\n"
#define SL_MSG_ERRRESP_ADD_OBJ \
    SL_LOG_CRIT, "sl_syslogng_setErrorResp", 482, SL_PREFIX "HELP_OBJECT_SET failed for ErrObj - %s\n"
#define SL_MSG_ERRRESP_GENERIC \
    SL_LOG_DEBUG, "sl_syslogng_setErrorResp", 487, SL_PREFIX "Generic Error Code == %d\n"
#define SL_MSG_ERRRESP_SPECIFIC \
    SL_LOG_DEBUG, "sl_syslogng_setErrorResp", 490, SL_PREFIX "Specific Parameter Error == %s\n"
#define SL_MSG_ERRRESP_RETURN SL_LOG_DEBUG, "sl_syslogng_setErrorResp", 504, SL_PREFIX "Return with %d\n"
