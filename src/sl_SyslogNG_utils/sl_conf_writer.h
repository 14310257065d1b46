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

// The other rule block that has the destination of a block to append: one
// left in the file, or one appended before it in the same edit.
struct Conflict {
    bool found;
    int32_t instance;
};

// A block to append. The edit fills in the rest: its markers and what it
// claims, whether its start marker already stood in the file (then nothing
// is written for it) and the conflict it met.
struct BlockAppend {
    const SlLogRule *rule;
    int32_t instance;
    int32_t conn;
    BlockMarkers markers;
    RuleDest claimed;
    bool present;
    Conflict conflict;
};

// One edit of the file: the old bytes are copied once into the temporary file,
// without the blocks that cuts mark (and the blank lines that each brought),
// then the blocks to append are written in their order, and the copy replaces
// the file. The file is either untouched or wholly replaced.
struct BlockEdit {
    const BlockMarkers *cuts = nullptr;  // blocks to take out
    size_t cutCount = 0;
    BlockAppend *appends = nullptr;  // blocks to append, each set up by appendOf
    size_t appendCount = 0;
    EditLog log = EditLog::Append;
    // An absent file counts as empty: an append creates it, cuts alone have
    // nothing to do. Otherwise an absent file is an open failure.
    bool absentIsEmpty = true;
    // Conflicts are told through the appends, not logged.
    bool tellConflicts = false;
    // What the request learned of its rules' locations, if anything.
    PathCache *paths = nullptr;
};

// A block to append for the rule of instance and connection.
BlockAppend appendOf(const SlLogRule &rule, int32_t instance, int32_t conn);

// SL_OK; SL_FAIL for a refused rule (nothing written) or a block without a
// valid destination or source (written, closed); SL_ERR_FILE_OPEN when the old
// file is kept. Every failure is logged once. When a rule block to append has
// the file or address of another rule block of the file as the edit leaves
// it, nothing is written and the file is left as it was: SL_ERR_INVALID_VALUE
// with that append's conflict found, or SL_FAIL and logged when the edit does
// not tell conflicts. Web blocks never conflict, and a rule never with its own
// block.
int32_t editConf(const BlockEdit &edit);

}  // namespace sl

namespace sl {

// Startup's rebuild, in one pass: the base section and the block of every
// instance listed under head (in list order; each instance's stored values
// loaded into the one record, emptied first) go to the temporary file, which then
// replaces the file. An instance listed again is written once, the first time.
// Nothing listed: the file stays as it is. A rule that a change would refuse is left out, and so is one whose file
// or address an earlier one has (both logged once). SL_OK, or SL_ERR_FILE_OPEN
// when the old file is kept (logged once).
int32_t rebuildConf(ObjRecord *head, SlLogRule &rule);

}  // namespace sl
