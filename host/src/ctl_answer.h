// What syslog-ng-ctl says, read through a pipe: no shell, and a bounded wait,
// so that a tool that hangs on a stuck daemon holds up no caller.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace slhost {

// How long the tool may take to answer; past it, it is killed.
constexpr std::chrono::seconds kCtlAnswerLimit{3};

// Runs argv (argv[0] found on PATH unless it names a path) with its standard
// output and error into *out. True when it exited 0 within the limit; *out
// holds what it said either way.
bool ctlAnswer(const std::vector<std::string> &argv, std::string *out);

}  // namespace slhost
