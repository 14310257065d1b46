/*
 * Turns the daemon's NAME=VALUE counter listing into matched and written counts per rule.
 * ruleCounters first loads the whole listing into a map, then searches it for each rule by the
 * name that destinationNameOf builds.
 */
#include "web/daemon_counters.h"

#include <cstdlib>
#include <sstream>

namespace slhost::web {

namespace {

bool endsWith(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string valueOf(const RuleRow &rule, const char *name) {
    auto it = rule.values.find(name);
    return it == rule.values.end() ? "" : it->second;
}

// The first number added turns an unset sum into a set one, so a counter that was not listed stays
// distinct from one that stands at 0.
void add(std::optional<long long> &sum, const std::string &text) {
    sum = sum.value_or(0) + std::strtoll(text.c_str(), nullptr, 10);
}

}  // namespace

std::string destinationNameOf(const RuleRow &rule) {
    const std::string dest = valueOf(rule, "Destination");
    if (dest == "file") return "d_" + std::to_string(rule.instance) + "_" + valueOf(rule, "Name");
    if (dest == "remote") return "d_" + std::to_string(rule.instance);
    return "";
}

std::map<int, RuleCounters> ruleCounters(const std::string &output, const std::vector<RuleRow> &rules) {
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        // Split at the last '=', since the name can contain a file name with '=' in it.
        const size_t eq = line.rfind('=');
        if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::map<int, RuleCounters> out;
    for (const RuleRow &rule : rules) {
        // Indexing creates the entry, so a rule without a destination of its own still appears,
        // with both counts unset.
        RuleCounters &c = out[rule.instance];
        const std::string name = destinationNameOf(rule);
        if (name.empty()) continue;
        for (const auto &[key, value] : values) {
            // "destination.d_2_a.log.processed"; "dst.file.d_2_a.log#0.file,/var/log/a.log.written"
            if (key == "destination." + name + ".processed") add(c.matched, value);
            // Searching from 4 skips "dst." and finds the dot after the driver; the '#' in the
            // comparison keeps d_2 from matching d_21.
            const size_t driver = key.find('.', 4);
            if (key.rfind("dst.", 0) == 0 && driver != std::string::npos &&
                key.compare(driver + 1, name.size() + 1, name + "#") == 0 && endsWith(key, ".written")) {
                add(c.written, value);
            }
        }
        // A file's writer (and its counters) comes with its first message.
        if (c.matched && !c.written && valueOf(rule, "Destination") == "file") c.written = 0;
    }
    return out;
}

}  // namespace slhost::web
