// A scratch directory that stands in for the root of the file system, for
// programs without GoogleTest (scenario runs, benchmarks).
#pragma once

#include <cstdint>
#include <string>

#include "syslogng.h"

namespace sltest {

class TempRoot {
public:
    // <base>/<label>.XXXXXX with opt/brevok/etc and an empty proc inside.
    TempRoot(const std::string &base, const std::string &label);
    ~TempRoot();  // removes it unless keep() was called
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    const std::string &root() const { return root_; }
    std::string confPath() const;
    void keep() { keep_ = true; }

private:
    std::string root_;
    bool keep_ = false;
};

// A request of the given flags, everything else zero.
SlRequest makeRequest(uint32_t flags);

}  // namespace sltest
