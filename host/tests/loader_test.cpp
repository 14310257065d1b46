// The loader against the built module and against modules that are wrong in
// one way each.
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "module_loader.h"

namespace {

// Loads the built module and checks the entry point it reports, then puts modules with one fault
// each through a single parameterised test. That test passes only if loading throws a LoadError
// whose text holds the phrase given for the module.
TEST(ModuleLoader, AcceptsTheBuiltModuleAndFindsItsEntryPoint) {
    slhost::LoadedModule module(SLHOST_TEST_BUILT_MODULE);
    EXPECT_EQ(module.entryName(), "sl_syslogng_handler");
    EXPECT_NE(module.handler(), nullptr);
}

struct BadModule {
    const char *label;
    const char *path;
    const char *named;  // what the refusal must name
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadModule. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const BadModule &c, std::ostream *os) { *os << c.label; }

class ModuleLoaderRefuses : public ::testing::TestWithParam<BadModule> {};

TEST_P(ModuleLoaderRefuses, NamingWhatIsWrong) {
    try {
        slhost::LoadedModule module(GetParam().path);
        // Reached only when the constructor did not throw; an exception of another type also fails
        // the test.
        FAIL() << "loaded " << GetParam().path;
    } catch (const slhost::LoadError &e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().named), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    BadModules, ModuleLoaderRefuses,
    ::testing::Values(
        BadModule{"OtherName", SLHOST_TEST_BAD_NAME_MODULE, "module name is \"sl_other\""},
        BadModule{"Word1", SLHOST_TEST_BAD_WORD1_MODULE, "word 1 is 11, expected 10"},
        BadModule{"NotifyCount", SLHOST_TEST_BAD_NOTIFY_MODULE, "notify count is 2, expected 1"},
        BadModule{"NoEntryPoint", SLHOST_TEST_NO_ENTRY_MODULE, "lacks its entry point sl_syslogng_handler"},
        BadModule{"NoFile", SLHOST_TEST_SCRATCH "/no-such-module.so", "cannot load module"}),
    [](const ::testing::TestParamInfo<BadModule> &p) { return std::string(p.param.label); });

}  // namespace
