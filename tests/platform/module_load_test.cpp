// The shipped module as the framework meets it: loaded with dlopen, its
// names found with dlsym. Only an unsupported request is ever sent to it: every
// other operation would act on the device's real file and processes.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

#include "syslogng.h"

namespace {

class ShippedModule : public ::testing::Test {
protected:
    // Closed after each test, so the next one meets a freshly loaded image.
    ShippedModule() : handle(dlopen(SL_MODULE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    ~ShippedModule() override {
        if (handle != nullptr) dlclose(handle);
    }

    template <typename T>
    T *symbol(const char *name) {
        return handle == nullptr ? nullptr : static_cast<T *>(dlsym(handle, name));
    }

    void *handle;
};

TEST_F(ShippedModule, ExportsTheDescriptorAndItsLists) {
    ASSERT_NE(handle, nullptr) << dlerror();
    const char *names[] = {"_sl_id",      "supported",           "depends",
                           "notify",      "sl_syslogng_handler", "pxSlToCall",
                           "unlibsyslogngLogLevel", "unlibsyslogngLogType"};
    for (const char *name : names) EXPECT_NE(dlsym(handle, name), nullptr) << name;

    const auto *id = symbol<const SlDescriptor>("_sl_id");
    const auto *supportedList = symbol<const char *const>("supported");
    const auto *dependsList = symbol<const char *const>("depends");
    const auto *notifyList = symbol<const uint32_t>("notify");
    ASSERT_TRUE(id && supportedList && dependsList && notifyList);
    EXPECT_STREQ(id->moduleName, "sl_syslogng");
    EXPECT_EQ(id->word1, 10u);
    EXPECT_EQ(id->supportedList, supportedList);
    EXPECT_EQ(id->supportedCount, 1u);
    EXPECT_EQ(id->dependsList, dependsList);
    EXPECT_EQ(id->dependsCount, 0u);
    EXPECT_EQ(id->notifyList, notifyList);
    EXPECT_EQ(id->notifyCount, 1u);
    EXPECT_STREQ(supportedList[0], "Device.DeviceInfo.VendorLogFile.");
    EXPECT_EQ(notifyList[0], 99u);
    // The entry point is the module name followed by "_handler".
    EXPECT_EQ(dlsym(handle, (std::string(id->moduleName) + "_handler").c_str()),
              dlsym(handle, "sl_syslogng_handler"));
}

unsigned g_settingCalls;
uint32_t noSetting(uint16_t) {
    ++g_settingCalls;
    return 0;
}

TEST_F(ShippedModule, StartsAtItsInitialValuesAndAnswersAnUnsupportedRequest) {
    ASSERT_NE(handle, nullptr) << dlerror();
    auto *level = symbol<uint16_t>("unlibsyslogngLogLevel");
    auto *type = symbol<uint16_t>("unlibsyslogngLogType");
    auto *toCall = symbol<const SlCallTable *>("pxSlToCall");
    auto *handler = reinterpret_cast<int32_t (*)(const SlCallTable *, SlRequest *)>(
        dlsym(handle, "sl_syslogng_handler"));
    ASSERT_TRUE(level && type && toCall && handler);
    EXPECT_EQ(*level, 5);
    EXPECT_EQ(*type, 1);
    EXPECT_EQ(*toCall, nullptr);

    SlCallTable table;
    memset(&table, 0, sizeof table);
    table.getLogSetting = noSetting;
    SlRequest request;
    memset(&request, 0, sizeof request);
    request.opFlags = 32;
    request.status = 123;
    g_settingCalls = 0;
    EXPECT_EQ(handler(&table, &request), -10);
    EXPECT_EQ(request.status, -10);
    EXPECT_EQ(*toCall, &table);
    EXPECT_EQ(g_settingCalls, 1u);
    EXPECT_EQ(*level, 5);
    EXPECT_EQ(*type, 1);
}

}  // namespace
