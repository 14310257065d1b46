// A fresh directory per test under the build tree's scratch space.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace slhosttest {

// Unix socket paths end at 107 bytes, and the sandbox puts its log socket
// 23 bytes below a test's directory: long test names are cut to this many
// bytes (a hash of the whole name keeps them apart). With the scratch space
// at <clone>/build/host/test-scratch/h, the tests run from a clone whose path
// has up to 37 bytes.
constexpr size_t kScratchNameMax = 20;

inline std::string scratchName(std::string name) {
    for (char &c : name) {
        if (c == '/') c = '_';
    }
    if (name.size() <= kScratchNameMax) return name;
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    char tail[10];
    snprintf(tail, sizeof tail, "-%07x", h & 0xfffffffu);
    return name.substr(0, kScratchNameMax - 8) + tail;
}

inline std::string scratchDir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A run on a target build's module (SL_TARGET_BUILD) may run beside the
    // same test on the host's: each has its own directory.
    const char *target = getenv("SL_TARGET_BUILD");
    const std::string name = std::string(target != nullptr && *target != '\0' ? "mips." : "") +
                             info->test_suite_name() + "." + info->name();
    const std::filesystem::path dir = std::filesystem::path(SLHOST_TEST_SCRATCH) / scratchName(name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "test-name") << name << "\n";  // which test a cut name was
    return dir.string();
}

}  // namespace slhosttest
