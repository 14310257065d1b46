// What the request handler's files share: the reply shapes, the reading of
// a request's numbers and a stored rule's values, and the status's facts.
// Internal to the handler (request_handler.cpp, rule_changes.cpp,
// read_commands.cpp, reply_words.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capacity.h"
#include "drift_check.h"
#include "request_handler.h"
#include "rule_block_reader.h"

namespace slhost {

// An applied request's reply: its text and JSON.
Reply ok(std::string out, Json json = nullptr);
// A refusal; the JSON for a command that runs the module, with the parameter
// at fault when there is one.
Reply fail(const std::string &err, const char *command = nullptr, const std::string &param = "");

// A decimal number, whole, within [lo, hi].
std::optional<long> number(const std::string &text, long lo, long hi);


std::vector<std::pair<uint16_t, std::string>> inIdOrder(const std::map<uint16_t, std::string> &m);
std::map<uint16_t, std::string> valuesOf(const StoredRule &r);
std::string valueIn(const StoredRule &r, uint16_t id);

// A file's whole text; found (when given) says whether it could be opened.
std::string readFile(const std::string &path, bool *found = nullptr);

// Why a file cannot be written in its directory now, as the system says it
// (a full disk, a directory that is gone or read-only); "" when a write there
// works.
std::string writeFault(const std::string &path);

// The module errors of a refused change as the reply's JSON carries them.
Json errorsJson(const Outcome &o, int instance, const std::string &confPath);

// tail: why a count of lines is refused, a rule whose lines stay
// elsewhere, and the lines read as text (one a line) and as JSON (each with
// its own date, when it has one).
std::string tailLinesRefusal(const std::string &given);
std::string notKeptWords(int rule, const std::string &destination, const std::string &target);
std::string tailText(const FileHistory &h);
Json tailJson(int rule, const std::string &path, const FileHistory &h);

// What the status tells, gathered once for the text and the JSON.
struct StatusFacts {
    std::vector<int> stored;
    std::string dbFault;  // why the database cannot be read now; "" when it can
    std::string procFault;  // why the processes cannot be listed now (the descriptor limit, say)
    bool confFound = false;
    std::vector<int> missing;  // rules with no block in the file
    std::vector<int> extra;    // blocks with no rule
    std::map<int, std::vector<ValueDifference>> differing;  // rules whose block holds other values
    std::vector<long> pids;
    DaemonVerdict last;
    Drift drift;  // whether the daemon runs the file
    std::vector<LiveViewInfo> views;
    std::map<int, DestinationState> destinations;
    long long residentKb = -1;  // the daemon's VmRSS with the processes below it; -1: not known
    Capacity capacity;
};

Json statusJson(const StatusFacts &f, const ServiceFacts &service, const std::string &confPath);
std::string statusText(const StatusFacts &f, const ServiceFacts &service, const std::string &confPath);

}  // namespace slhost
