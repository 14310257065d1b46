/*
 * Gives each Scratch object its own directory tree and makes it the module's path root for the
 * object's lifetime. The root is set once the tree exists and reset before the tree is removed, so
 * module paths do not point into a deleted directory.
 */
#include "scratch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "sl_paths.h"

namespace sltest {

namespace {
std::string testLabel() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string label = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char &c : label) {
        // Names of parameterized tests contain slashes, which mkdtemp would take for directories
        // that do not exist.
        if (c == '/' || c == ' ') c = '_';
    }
    return label;
}
}  // namespace

Scratch::Scratch() {
    makeDirs(SL_TEST_SCRATCH);
    std::string pattern = std::string(SL_TEST_SCRATCH) + "/" + testLabel() + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed: " + pattern);
    root_ = pattern;
    makeDirs(etcDir());
    sl::setTestRoot(root_.c_str());
}

Scratch::~Scratch() {
    sl::setTestRoot("");
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr || !info->result()->Failed()) removeTree(root_);
}

std::string Scratch::confPath() const { return path(sl::kConfPath); }
std::string Scratch::tmpConfPath() const { return path(sl::kTmpConfPath); }
std::string Scratch::etcDir() const { return path("/opt/brevok/etc"); }

}  // namespace sltest
