// The run drives the module it was asked to: the linked one, or the target
// build's under qemu, never the other by mistake.
#include <gtest/gtest.h>

#include "daemon_env.h"
#include "module_host.h"

namespace sldaemon {
namespace {

TEST(TargetModule, RunsOnTheArchitectureAsked) {
    const std::string target = targetBuild();
    if (target.empty()) {
        EXPECT_EQ(moduleHost().architecture(), modulehost::hostArchitecture());
        return;
    }
    EXPECT_EQ(modulehost::readElf(target + "/libsyslogng.so").architecture, "32-bit big-endian MIPS");
    // What the shim itself was built for, as it says when it has loaded the module.
    EXPECT_EQ(moduleHost().architecture(), "32-bit big-endian MIPS");
}

}  // namespace
}  // namespace sldaemon
