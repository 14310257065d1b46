/* The contract of libsyslogng.so with whoever stores and shows its rules: the
 * served object, its parameters (id and data-model name), the words a change
 * may give, the bounds of its values and the fixed files.
 *
 * Plain C: macros and list macros, no storage. X(...) lists expand into the
 * table a user needs (the module's constexpr tables, a host's JSON), so that
 * including this header adds nothing to any object that does not use it. */
#ifndef SYSLOGNG_PARAMS_H
#define SYSLOGNG_PARAMS_H

/* The one object served, and the module's name in its descriptor. */
#define SL_SERVED_OBJECT "Device.DeviceInfo.VendorLogFile."
#define SL_MODULE_NAME "sl_syslogng"
/* Component of an instance path that holds the instance number, from 0. */
#define SL_INSTANCE_COMPONENT 3

/* The daemon, its configuration file and the file written before it. Their
 * directory is the module's own: no rule's log file may go there. */
#define SL_DAEMON_NAME "syslog-ng"
#define SL_CONF_DIR "/opt/brevok/etc"
#define SL_CONF_PATH SL_CONF_DIR "/syslog-ng.conf"
#define SL_TMP_CONF_PATH SL_CONF_DIR "/syslog-ng-tmp.conf"

/* Parameters of the served object: id and data-model name. Requests carry
 * them by id; the names are what the data model calls them, and what an
 * error list names when the request did not carry the failing parameter.
 * SL_RULE_PARAMS(X) expands X(id, name) for each, in id order. */
#define SL_PARAM_NAME 5
#define SL_PARAM_MAXIMUM_SIZE 6
#define SL_PARAM_PERSISTENT 7
#define SL_PARAM_SOURCE 8
#define SL_PARAM_DESTINATION 9
#define SL_PARAM_REMOTE_HOST 10
#define SL_PARAM_REMOTE_PORT 11
#define SL_PARAM_LEVEL 12
#define SL_PARAM_FILTER_TEXT 13
#define SL_PARAM_LOCATION 14
#define SL_RULE_PARAMS(X)                    \
    X(SL_PARAM_NAME, "Name")                 \
    X(SL_PARAM_MAXIMUM_SIZE, "MaximumSize")  \
    X(SL_PARAM_PERSISTENT, "Persistent")     \
    X(SL_PARAM_SOURCE, "Source")             \
    X(SL_PARAM_DESTINATION, "Destination")   \
    X(SL_PARAM_REMOTE_HOST, "RemoteHost")    \
    X(SL_PARAM_REMOTE_PORT, "RemotePort")    \
    X(SL_PARAM_LEVEL, "Level")               \
    X(SL_PARAM_FILTER_TEXT, "FilterText")    \
    X(SL_PARAM_LOCATION, "Location")

/* What Source and Destination hold, and the words that name them. */
typedef enum SlSource { SL_SRC_KERNEL = 0, SL_SRC_USER = 1, SL_SRC_BOTH = 2 } SlSource;

typedef enum SlDestination {
    SL_DEST_FILE = 0,
    SL_DEST_CONSOLE = 1,
    SL_DEST_TELNET = 2,
    SL_DEST_REMOTE = 3,
    SL_DEST_WEB = 4
} SlDestination;

/* X(word, value). The web destination is the live view's own: no rule
 * names it. */
#define SL_SOURCE_WORDS(X)    \
    X("kernel", SL_SRC_KERNEL) \
    X("user", SL_SRC_USER)     \
    X("both", SL_SRC_BOTH)
#define SL_DESTINATION_WORDS(X)   \
    X("file", SL_DEST_FILE)       \
    X("console", SL_DEST_CONSOLE) \
    X("telnet", SL_DEST_TELNET)   \
    X("remote", SL_DEST_REMOTE)

/* The levels, least severe first: a rule takes its level and every more
 * severe one. X(word) for each; the module's log_level holds them. */
#define SL_LEVEL_COUNT 8
#define SL_LEVEL_WORDS(X) X("debug") X("info") X("notice") X("warn") X("err") X("crit") X("alert") X("emerg")

/* Bounds of values: the UDP ports a remote rule may name (the daemon wraps
 * larger numbers) and the longest part of a file's path. */
#define SL_PORT_MIN 1
#define SL_PORT_MAX 65535
#define SL_FILE_NAME_MAX 255

/* The protected rule: never deleted, and only these parameters change.
 * SL_PROTECTED_CHANGEABLE(X) expands X(id) for each. */
#define SL_PROTECTED_INSTANCE 1
#define SL_PROTECTED_CHANGEABLE(X) X(SL_PARAM_MAXIMUM_SIZE) X(SL_PARAM_LOCATION)

#endif /* SYSLOGNG_PARAMS_H */
