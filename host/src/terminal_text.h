// Text from outside (log messages, stored values, the daemon's words) made
// safe for a terminal, as journalctl shows it: every control byte, C1 control
// and byte that is no UTF-8 becomes "\xNN"; tabs, newlines and UTF-8 text stay.
#pragma once

#include <string>

namespace slhost {

enum class Newlines { kKeep, kEscape };

std::string terminalSafe(const std::string &text, Newlines newlines = Newlines::kKeep);

}  // namespace slhost
