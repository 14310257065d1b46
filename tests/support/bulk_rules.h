// Large data models for the benchmarks and the heap's test: rule i of N as
// the data model stores it.
#pragma once

#include <string>
#include <vector>

#include "fake_framework.h"

namespace sltest {

// Rule i of N as the data model stores it: the four destinations in turn, a
// quarter with a filter text, half the file rules with a size limit, every
// one of the ten parameters present. No two rules share a file or an address
// and port (the module would leave the second one out) below 64,000 rules.
// Remote rules: an address and port each, or (OnePort) every one on port 514,
// the usual port, with an address of its own.
enum class Ports { EachItsOwn, OnePort };
// File rules: all in /var/log (Usual); each in a directory of its own that
// exists, so that every lookup of a location finds one and walks up from it
// (DirsExist); or the same, every file named app.log (SameName), so that the
// name alone tells no file rule from another. The module looks locations up
// where they are, so the directories of the last two lie in the scratch root
// (base), named by their whole path.
enum class Files { Usual, DirsExist, SameName };

inline std::string fileDir(int i, Files files, const std::string &base) {
    return files == Files::Usual ? "/var/log" : base + "/var/log/d" + std::to_string(i);
}

inline std::vector<StoredParam> storedRule(int i, Ports ports = Ports::EachItsOwn, Files files = Files::Usual,
                                           const std::string &base = "") {
    static const char *const kDest[] = {"file", "console", "telnet", "remote"};
    static const char *const kSource[] = {"kernel", "user", "both"};
    static const char *const kLevel[] = {"debug", "info", "notice", "warn", "err", "crit", "alert", "emerg"};
    const bool limited = (i / 4) % 2 == 0;
    const bool filtered = (i / 4) % 4 == 1;
    const bool onePort = ports == Ports::OnePort;
    const std::string address = onePort ? "10." + std::to_string(i / 65536) + "." + std::to_string(i / 256 % 256) +
                                              "." + std::to_string(i % 256)
                                        : "192.0.2." + std::to_string(i % 250 + 1);
    return {{5, files == Files::SameName ? "app.log" : "log" + std::to_string(i)},
            {6, limited ? "100" : "0"},
            {7, "1"},
            {8, kSource[i % 3]},
            {9, kDest[i % 4]},
            {10, address},
            {11, onePort ? "514" : std::to_string(1024 + i % 64000)},
            {12, kLevel[i % 8]},
            {13, filtered ? "eth0: link down " + std::to_string(i) : ""},
            {14, fileDir(i, files, base)}};
}

}  // namespace sltest
