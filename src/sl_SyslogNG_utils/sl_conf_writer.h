// The pieces every writer of the configuration file is built from: the block
// text, the check of the values it holds, and the one-copy edit of the file.
#pragma once

#include <cstdint>

#include "sl_block_markers.h"
#include "sl_conf_file.h"
#include "sl_rule_dest.h"
#include "syslogng.h"

namespace sl {

// True when the rule holds a value that a change would refuse (a value that
// could change the structure of the file, or one the daemon or the file system
// would misread); logs it, naming the instance and the value, once.
// dest is the rule's own (ruleDest).
bool refusesRule(const SlLogRule &rule, int32_t instance, const RuleDest &dest);

// Writes one whole block: the gap, the start marker, destination, text filter,
// log statements, end marker. SL_FAIL when the destination or the source has no
// valid value (the block is closed without statements; logged).
int32_t writeBlock(Writer &out, const SlLogRule &rule, int32_t instance, int32_t conn);

// Whose messages an edit's failures are logged with.
enum class EditLog { Append, Remove };

// The other rule block that has the destination of the block to append.
struct Conflict {
    bool found = false;
    int32_t instance = 0;
};

// One edit of the file: the old bytes are copied once into the temporary file,
// without the blocks that cut marks, then the block of rule is appended (unless
// its start marker is already there, and then nothing changes), and the copy
// replaces the file. The file is either untouched or wholly replaced.
struct BlockEdit {
    const BlockMarkers *cut = nullptr;  // blocks to take out, or null
    const SlLogRule *rule = nullptr;    // block to append, or null
    int32_t instance = 0;
    int32_t conn = 0;
    EditLog log = EditLog::Append;
    // An absent file counts as empty: an append creates it, a cut alone has
    // nothing to do. Otherwise an absent file is an open failure.
    bool absentIsEmpty = true;
    // Where a conflict is told: the appended rule block names the destination
    // of another rule block in the file. Null: it is logged.
    Conflict *conflict = nullptr;
};


// SL_OK; SL_FAIL for a refused rule (nothing written) or a block without a
// valid destination or source (written, closed); SL_ERR_FILE_OPEN when the old
// file is kept. Every failure is logged once. A rule block whose file or
// address another rule block of the file has is not written, and the file is
// left as it was: SL_ERR_INVALID_VALUE with *conflict filled, or SL_FAIL and
// logged when the edit has no conflict to fill. Web blocks never conflict,
// and a rule never with its own block.
int32_t editConf(const BlockEdit &edit);

}  // namespace sl

namespace sl {

// Startup's rebuild, in one pass: the base section and the block of every
// instance listed under head (in list order; each instance's stored values
// loaded over what the one record holds) go to the temporary file, which then
// replaces the file. An instance listed again is written once, the first time.
// Nothing listed: the file stays as it is. A rule that a change would refuse is left out, and so is one whose file
// or address an earlier one has (both logged once). SL_OK, or SL_ERR_FILE_OPEN
// when the old file is kept (logged once).
int32_t rebuildConf(ObjRecord *head, SlLogRule &rule);

}  // namespace sl
