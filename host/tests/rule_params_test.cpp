// The host's parameter facts against the module itself.
#include <gtest/gtest.h>

#include <string>

#include "module_loader.h"
#include "rule_params.h"

namespace {

// The service takes the level keywords from the module it loaded, in process
// or from the shim's hello: both are the contract's, in its order.
TEST(RuleParams, LevelKeywordsAreTheModulesTable) {
    const std::string module = SLHOST_TEST_BUILT_MODULE;
    const slhost::LoadedModule inProcess(module);
    EXPECT_EQ(inProcess.levels(), slhost::levelKeywords());
    const slhost::LoadedModule throughShim(module, module.substr(0, module.rfind('/')) + "/module-shim");
    EXPECT_EQ(throughShim.levels(), slhost::levelKeywords());
}

}  // namespace
