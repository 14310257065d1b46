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

// What the module reads from a stored text, in the words the command line
// and the page show beside it; nothing where the text says it itself.
TEST(RuleParams, ReadingOfAStoredText) {
    struct Case {
        uint16_t id;
        const char *text;
        const char *words;  // null: the text says what the module reads
    };
    const Case cases[] = {
        {slhost::kRemotePortId, "5515abc", "read as 5515"},
        {slhost::kRemotePortId, " 514", "read as 514"},
        {slhost::kRemotePortId, "514", nullptr},
        {slhost::kRemotePortId, "x", "read as 0"},
        {slhost::kMaximumSizeId, "99999999999", "read as 2147483647"},
        {slhost::kMaximumSizeId, "-3", nullptr},
        {slhost::kPersistentId, "yes-keep", "read as 0: not persistent"},
        {slhost::kPersistentId, "7", "read as 1: persistent"},
        {slhost::kPersistentId, "01", "read as 1: persistent"},
        {slhost::kPersistentId, "0", nullptr},
        {slhost::kPersistentId, "1", nullptr},
        {slhost::kNameId, "12abc", nullptr},
        {slhost::kLevelId, "warn", nullptr},
    };
    for (const Case &c : cases) {
        const auto n = slhost::moduleReadsAs(c.id, c.text);
        if (c.words == nullptr) {
            EXPECT_FALSE(n) << c.text;
        } else {
            ASSERT_TRUE(n) << c.text;
            EXPECT_EQ(slhost::readingWords(c.id, *n), c.words) << c.text;
        }
    }
}

}  // namespace
