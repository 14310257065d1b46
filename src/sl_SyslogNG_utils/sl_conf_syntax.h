// The pieces of syslog-ng's configuration language that the module writes.
// Macros, so that the pieces join into literals at compile time.
#pragma once

#define SL_CONF_TEMPLATE "template(\"$DATE $PROGRAM:$LEVEL - $MSG\\n\")"
#define SL_CONF_CONSOLE "console"
#define SL_CONF_TELNET "telnet"
// The devices that the base section's console and telnet destinations write.
#define SL_CONF_CONSOLE_DEVICE "/dev/console"
#define SL_CONF_TELNET_DEVICE "/dev/pts/0"
// The daemon's own sources: what it reads can never be a rule's file.
#define SL_CONF_LOG_SOCKET "/dev/log"
#define SL_CONF_KERNEL_SOURCE "/proc/kmsg"
#define SL_CONF_FIXED_DEST(name, device) \
    "destination " name " { file(\"" device "\" " SL_CONF_TEMPLATE "); };\n"

// Block markers: rule blocks by instance, web blocks by instance and
// connection. The writer puts the pieces together; the formats name the lines.
#define SL_CONF_START_LEAD "#>>"
#define SL_CONF_START_TAIL ">>"
#define SL_CONF_END_LEAD "#<<"
#define SL_CONF_END_TAIL "<<"
#define SL_CONF_WEB_TAG "_web"
#define SL_CONF_RULE_START SL_CONF_START_LEAD "%d" SL_CONF_START_TAIL
#define SL_CONF_RULE_END SL_CONF_END_LEAD "%d" SL_CONF_END_TAIL
#define SL_CONF_WEB_START SL_CONF_START_LEAD "%d_%d" SL_CONF_WEB_TAG SL_CONF_START_TAIL
#define SL_CONF_WEB_END SL_CONF_END_LEAD "%d_%d" SL_CONF_WEB_TAG SL_CONF_END_TAIL

// Block contents, in the order the writer puts them; numbers and values go
// between the pieces. A block's own destination declaration:
//   file:   LEAD n _ name FILE_OPEN location / name FILE_CLOSE [LIMIT size )] DECL_END
//   remote: LEAD n UDP_OPEN address UDP_PORT port UDP_END
//   web:    LEAD n _ c WEB_OPEN n _ c WEB_CLOSE
#define SL_CONF_BLOCK_GAP "\n\n"
#define SL_CONF_DEST_LEAD "destination d_"
// What opens the path of a file destination and the address of a remote one,
// and what follows the address: the conflict scan reads them back.
#define SL_CONF_FILE_OPEN " { file(\""
#define SL_CONF_FILE_CLOSE "\" " SL_CONF_TEMPLATE
#define SL_CONF_FILE_LIMIT " file_size_limit("
#define SL_CONF_DECL_END "); };\n"
#define SL_CONF_UDP_OPEN " { udp(\""
#define SL_CONF_UDP_PORT "\" port("
#define SL_CONF_UDP_END ")); };\n"
// The web side creates the socket; the module only names it.
#define SL_CONF_WEB_OPEN SL_CONF_WEB_TAG " { unix-dgram(\"/tmp/"
#define SL_CONF_WEB_CLOSE ".sock\" " SL_CONF_TEMPLATE " template_escape(no)); };\n"
// The text filter: FILTER n MATCH_OPEN escaped text MATCH_END.
#define SL_CONF_FILTER "filter f_"
#define SL_CONF_MATCH_OPEN " { match('"
#define SL_CONF_MATCH_END "'); };\n"
// A log statement: its source, CLAUSE level CLAUSE_END, CLAUSE n CLAUSE_END
// for a text filter, then the reference: REF (d_ n _ name | a named one |
// d_ n | d_ n _ c _web) REF_END, or NO_REF.
#define SL_CONF_USER_LOG "log {source(src); "
#define SL_CONF_KERNEL_LOG "log {source(kernsrc); filter(f_kern); "
#define SL_CONF_CLAUSE "filter(f_"
#define SL_CONF_CLAUSE_END "); "
#define SL_CONF_REF "destination("
#define SL_CONF_REF_ID "d_"
#define SL_CONF_REF_END "); };\n"
#define SL_CONF_NO_REF "};\n"

// Everything a fresh configuration file holds before its first block.
inline constexpr char kConfBaseSection[] =
    "options { long_hostnames(off); sync(1); };\n"
    "\n"
    "source src { unix-stream(\"" SL_CONF_LOG_SOCKET "\"); internal(); };\n"
    "source kernsrc { file(\"" SL_CONF_KERNEL_SOURCE "\"); };\n"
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
