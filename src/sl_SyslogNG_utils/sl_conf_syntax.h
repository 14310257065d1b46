// The pieces of syslog-ng's configuration language that the module writes.
// Macros, so that formats stay literals the compiler can check.
#pragma once

#define SL_CONF_TEMPLATE "template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")"
#define SL_CONF_CONSOLE "console"
#define SL_CONF_TELNET "telnet"
// The devices that the base section's console and telnet destinations write.
#define SL_CONF_CONSOLE_DEVICE "/dev/console"
#define SL_CONF_TELNET_DEVICE "/dev/pts/0"
#define SL_CONF_FIXED_DEST(name, device) \
    "destination " name " { file(\"" device "\" " SL_CONF_TEMPLATE "); };\n"

// Block markers: rule blocks by instance, web blocks by instance and connection.
#define SL_CONF_RULE_START "#>>%d>>"
#define SL_CONF_RULE_END "#<<%d<<"
#define SL_CONF_WEB_START "#>>%d_%d_web>>"
#define SL_CONF_WEB_END "#<<%d_%d_web<<"

// Block contents.
#define SL_CONF_BLOCK_GAP "\n\n"
// How a block's own destination declaration begins.
#define SL_CONF_DEST_LEAD "destination d_"
// What opens the path of a file destination and the address of a remote one,
// and what follows the address: the conflict scan reads them back.
#define SL_CONF_FILE_OPEN " { file(\""
#define SL_CONF_UDP_OPEN " { udp(\""
#define SL_CONF_UDP_PORT "\" port("
// A file destination's path: its location, a slash and its file name.
#define SL_CONF_FILE_PATH "%s/%s"
#define SL_CONF_FILE_DEST_LIMITED \
    SL_CONF_DEST_LEAD "%d_%s" SL_CONF_FILE_OPEN SL_CONF_FILE_PATH "\" " SL_CONF_TEMPLATE " file_size_limit(%d)); };\n"
#define SL_CONF_FILE_DEST SL_CONF_DEST_LEAD "%d_%s" SL_CONF_FILE_OPEN SL_CONF_FILE_PATH "\" " SL_CONF_TEMPLATE "); };\n"
#define SL_CONF_REMOTE_DEST SL_CONF_DEST_LEAD "%d" SL_CONF_UDP_OPEN "%s" SL_CONF_UDP_PORT "%d)); };\n"
// The web side creates the socket; the module only names it.
#define SL_CONF_WEB_DEST                                                                   \
    "destination d_%d_%d_web { unix-dgram(\"/tmp/%d_%d.sock\" " SL_CONF_TEMPLATE \
    " template_escape(no)); };\n"
#define SL_CONF_TEXT_FILTER "filter f_%d { match('%s'); };\n"
#define SL_CONF_USER_LOG "log {source(src); "
#define SL_CONF_KERNEL_LOG "log {source(kernsrc); filter(f_kern); "
#define SL_CONF_LEVEL_CLAUSE "filter(f_%s); "
#define SL_CONF_TEXT_CLAUSE "filter(f_%d); "
#define SL_CONF_FILE_REF "destination(d_%d_%s); };\n"
#define SL_CONF_NAMED_REF "destination(%s); };\n"
#define SL_CONF_REMOTE_REF "destination(d_%d); };\n"
#define SL_CONF_WEB_REF "destination(d_%d_%d_web); };\n"
#define SL_CONF_NO_REF "};\n"

// Everything a fresh configuration file holds before its first block.
inline constexpr char kConfBaseSection[] =
    "options { long_hostnames(off); sync(1); };\n"
    "\n"
    "source src { unix-stream(\"/dev/log\"); internal(); };\n"
    "source kernsrc { file(\"/proc/kmsg\"); };\n"
    "\n" SL_CONF_FIXED_DEST(SL_CONF_CONSOLE, SL_CONF_CONSOLE_DEVICE)
        SL_CONF_FIXED_DEST(SL_CONF_TELNET, SL_CONF_TELNET_DEVICE)
    "\n"
    "# Level Filters\n"
    "filter f_emerg   { level (emerg);         };\n"
    "filter f_alert   { level (alert .. emerg);   };\n"
    "filter f_crit    { level (crit .. emerg);    };\n"
    "filter f_err     { level (err .. emerg);     };\n"
    "filter f_warn { level (warning .. emerg); };\n"
    "filter f_notice  { level (notice .. emerg);  };\n"
    "filter f_info    { level (info .. emerg);    };\n"
    "filter f_debug   { level (debug .. emerg);   };\n"
    "\n"
    "filter f_kern { facility(kern); };\n";

static_assert(sizeof(kConfBaseSection) - 1 == 746, "the base section is 746 bytes");
