// The rule blocks of the configuration file read back into the values that
// decide what the daemon does, and a stored rule read as the module reads it,
// so that status can tell a file that runs other rules than the database holds.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "datamodel_store.h"

namespace slhost {

// What a rule does, by the data-model names of its values. Only the values
// that the destination uses are set; the others stay empty.
struct RuleValues {
    std::map<std::string, std::string> values;  // "Level" -> "warn", ...
    std::vector<std::string> strayLines;        // lines no writer puts in a block
};

// A MaximumSize of 0, or a file declaration without file_size_limit(), as a
// block's values and a stored rule's say it.
inline constexpr char kNoSizeLimit[] = "no limit";

// Each "#>>N>>" ... "#<<N<<" block of the file by N; web blocks are no rule's.
std::map<int, RuleValues> ruleBlockValues(const std::string &confText);

// The stored rule as the module loads it into a zeroed record: numbers as
// strtol reads them, an unknown keyword as the record's zero, a missing
// entry as an empty one; the filter as the daemon matches it.
RuleValues storedValuesAsRead(const StoredRule &rule);

struct ValueDifference {
    std::string name;  // "Level", or "block" for a line no writer writes
    std::string stored;
    std::string file;
};

std::vector<ValueDifference> differences(const RuleValues &stored, const RuleValues &file);

// "Level stored warn, file has err"
std::string differenceWords(const ValueDifference &d);

}  // namespace slhost
