// The record layouts on the ABI these tests run on.
//
// The exact offsets of the gateway are asserted at compile time in the headers
// whenever pointers are 4 bytes. The target build defines SL_EXPECT_32BIT_TARGET,
// so a compiler that silently produced another ABI (64-bit or little-endian) would
// skip those checks; it fails here instead.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "help_objlist.h"
#include "syslogng.h"

#ifdef SL_EXPECT_32BIT_TARGET
static_assert(sizeof(void *) == 4, "the target has 4-byte pointers");
// The preprocessor cannot evaluate sizeof, so pointer size and UINTPTR_MAX are checked apart:
// 4-byte pointers with a wider uintptr_t would pass the line above and still switch the header
// checks off.
static_assert(UINTPTR_MAX == 0xFFFFFFFFu, "the header layout checks key on UINTPTR_MAX");
static_assert(__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__, "the target is big-endian");
#endif

namespace {

// Tested with a plain if, not #if, so both branches of each layout test must compile on every ABI,
// though only one runs.
constexpr bool kPointers32 = sizeof(void *) == 4;

bool bigEndianAtRunTime() {
    const uint32_t word = 0x01020304u;
    unsigned char first = 0;
    // Copies the byte at the lowest address: 0x01 when the high byte is stored first, 0x04 on a
    // little-endian machine.
    memcpy(&first, &word, 1);
    return first == 0x01;
}

TEST(TargetAbi, ByteOrderMatchesTheCompiler) {
    // Compares what memory shows with what the compiler claims, so it holds on a host of either
    // byte order; the target build below also demands big-endian.
    EXPECT_EQ(bigEndianAtRunTime(), __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
#ifdef SL_EXPECT_32BIT_TARGET
    EXPECT_TRUE(bigEndianAtRunTime());
    EXPECT_EQ(sizeof(void *), 4u);
#endif
}

TEST(TargetAbi, RequestLayout) {
    if (kPointers32) {
        EXPECT_EQ(offsetof(SlRequest, opFlags), 4u);
        EXPECT_EQ(offsetof(SlRequest, objList), 12u);
        EXPECT_EQ(offsetof(SlRequest, notifyId), 20u);
        EXPECT_EQ(offsetof(SlRequest, paramList), 28u);
        EXPECT_EQ(offsetof(SlRequest, status), 32u);
    } else {
        // With wider pointers the 4-byte offsets no longer apply, so only field order and pointer
        // alignment are checked. Swapping two of these fields fails here even on a 64-bit host.
        EXPECT_EQ(offsetof(SlRequest, serviceId), 0u);
        EXPECT_LT(offsetof(SlRequest, opFlags), offsetof(SlRequest, objList));
        EXPECT_LT(offsetof(SlRequest, objList), offsetof(SlRequest, notifyId));
        EXPECT_LT(offsetof(SlRequest, notifyId), offsetof(SlRequest, paramList));
        EXPECT_LT(offsetof(SlRequest, paramList), offsetof(SlRequest, status));
        EXPECT_EQ(offsetof(SlRequest, objList) % alignof(ObjRecord *), 0u);
        EXPECT_EQ(offsetof(SlRequest, paramList) % alignof(ParamRecord *), 0u);
    }
}

TEST(TargetAbi, ObjectRecordLayout) {
    // These do not depend on the pointer size: they precede every pointer.
    EXPECT_EQ(offsetof(ObjRecord, errorCode), 258u);
    EXPECT_EQ(offsetof(ObjRecord, operation), 260u);
    if (kPointers32) {
        EXPECT_EQ(offsetof(ObjRecord, params), 1556u);
        EXPECT_EQ(offsetof(ObjRecord, link), 1564u);
        // offsetof(HelpLink, prev) is relative to the link, so the sum is its place in the whole
        // record: 1564 + 4 = 1568.
        EXPECT_EQ(offsetof(ObjRecord, link) + offsetof(HelpLink, prev), 1568u);
        EXPECT_EQ(sizeof(ObjRecord), 1572u);
    } else {
        EXPECT_LT(offsetof(ObjRecord, operation), offsetof(ObjRecord, params));
        EXPECT_LT(offsetof(ObjRecord, params), offsetof(ObjRecord, link));
        EXPECT_EQ(offsetof(ObjRecord, params) % alignof(HelpLink), 0u);
        // The two links must be adjacent and the second must end the record, with no padding
        // between or after. The 4-byte figures agree: 1556 + 8 = 1564, and 1564 + 8 = 1572.
        EXPECT_EQ(offsetof(ObjRecord, link) - offsetof(ObjRecord, params), sizeof(HelpLink));
        EXPECT_EQ(sizeof(ObjRecord), offsetof(ObjRecord, link) + sizeof(HelpLink));
    }
}

TEST(TargetAbi, ParameterRecordAndCallTableLayout) {
    EXPECT_EQ(offsetof(ParamRecord, value), 256u);
    // The value therefore has 1280 - 256 = 1024 bytes before the id, whatever the pointer size.
    EXPECT_EQ(offsetof(ParamRecord, paramId), 1280u);
    if (kPointers32) {
        EXPECT_EQ(offsetof(ParamRecord, link), 1288u);
        EXPECT_EQ(offsetof(SlCallTable, getLogSetting), 16u);
        EXPECT_EQ(offsetof(SlCallTable, getFromDb), 20u);
        EXPECT_EQ(sizeof(SlDescriptor), 14u * 4u);
    } else {
        EXPECT_GT(offsetof(ParamRecord, link), offsetof(ParamRecord, paramId));
        EXPECT_EQ(offsetof(ParamRecord, link) % alignof(HelpLink), 0u);
        // Four function pointers come first, which gives the 16 of the 4-byte branch; a slot added
        // or removed ahead of this one shifts it and fails here.
        EXPECT_EQ(offsetof(SlCallTable, getLogSetting), 4 * sizeof(void (*)()));
        EXPECT_EQ(offsetof(SlCallTable, getFromDb),
                  offsetof(SlCallTable, getLogSetting) + sizeof(SlGetLogSettingFn));
    }
}

}  // namespace
