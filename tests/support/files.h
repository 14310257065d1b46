// Whole-file reads and writes and directory trees, for tests and host tools.
#pragma once

#include <string>

namespace sltest {

std::string readFile(const std::string &path);
bool fileExists(const std::string &path);
void writeFile(const std::string &path, const std::string &bytes);
void makeDirs(const std::string &path);
// A Unix socket file at path (its directory exists), left with no one bound.
void makeSocketFile(const std::string &path);
void removeTree(const std::string &path);

}  // namespace sltest
