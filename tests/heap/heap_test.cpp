// The module's heap at 1,000 and at 10,000 rules (the benchmark adds
// 100,000): each kind of change holds as much at either size, startup grows
// by its tables of the listed rules alone, and no request leaves a block.
#include <gtest/gtest.h>

#include "heap_cases.h"

namespace {

using sltest::heap::Measured;

constexpr int kFew = 1000;
constexpr int kMany = 10000;
constexpr size_t kSlack = 64 * 1024;  // what ten times the rules may add to a change
// Startup keeps each listed rule's instance number and destination, so that
// a rule listed twice, or a destination an earlier rule has, is left out:
// some 70 bytes a rule on the host.
constexpr size_t kStartupPerRule = 96;

class ModuleHeap : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        few_ = sltest::heap::measure(SL_TEST_SCRATCH, kFew);
        many_ = sltest::heap::measure(SL_TEST_SCRATCH, kMany);
    }
    static std::vector<Measured> few_, many_;
};
std::vector<Measured> ModuleHeap::few_, ModuleHeap::many_;

TEST_F(ModuleHeap, EveryRequestAsMeantAndNothingLeft) {
    ASSERT_EQ(few_.size(), sltest::heap::caseNames().size());
    ASSERT_EQ(many_.size(), few_.size());
    for (size_t i = 0; i < few_.size(); ++i) {
        SCOPED_TRACE(few_[i].name);
        // Every request makes a block or more: a count that never moved
        // would hold nothing.
        EXPECT_GT(few_[i].peak, 0u);
        EXPECT_TRUE(few_[i].asMeant()) << "status " << few_[i].status << ", " << few_[i].leftover << " bytes left";
        EXPECT_TRUE(many_[i].asMeant()) << "status " << many_[i].status << ", " << many_[i].leftover << " bytes left";
    }
}

TEST_F(ModuleHeap, EachChangeHoldsAsMuchAtTenTimesTheRules) {
    ASSERT_EQ(many_.size(), few_.size());
    for (size_t i = 0; i < few_.size(); ++i) {
        if (few_[i].name == "startup") continue;
        SCOPED_TRACE(few_[i].name);
        EXPECT_LE(many_[i].peak, few_[i].peak + kSlack)
            << few_[i].peak << " bytes at " << kFew << " rules, " << many_[i].peak << " at " << kMany;
    }
}

TEST_F(ModuleHeap, StartupGrowsByItsTablesOfTheListedRulesAlone) {
    ASSERT_FALSE(few_.empty());
    ASSERT_EQ(few_[0].name, "startup");
    EXPECT_LE(many_[0].peak, few_[0].peak + (kMany - kFew) * kStartupPerRule)
        << few_[0].peak << " bytes at " << kFew << " rules, " << many_[0].peak << " at " << kMany;
}

}  // namespace
