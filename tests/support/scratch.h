// A per-test scratch directory that stands in for the root of the file system.
#pragma once

#include <string>

#include "files.h"

namespace sltest {

class Scratch {
public:
    Scratch();  // makes <scratch base>/<test name>.XXXXXX with opt/brevok/etc inside
    ~Scratch(); // removes it unless the test failed
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    const std::string &root() const { return root_; }
    std::string path(const std::string &fixed) const { return root_ + fixed; }
    std::string confPath() const;
    std::string tmpConfPath() const;
    std::string etcDir() const;

private:
    std::string root_;
};

}  // namespace sltest
