// A fresh directory per test under the build tree's scratch space.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace slhosttest {

inline std::string scratchDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    const std::filesystem::path dir = std::filesystem::path(SLHOST_TEST_SCRATCH) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace slhosttest
