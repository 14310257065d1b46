// Walking the framework's lists, making list heads, and the 16-bit fields.
#include <cstring>
#include <string>
#include <vector>

#include "module_fixture.h"
#include "sl_objlist.h"

namespace sltest {
namespace {

using RecordsTest = ModuleTest;

// The callback returns nothing, which the walk takes as permission to go on, so the whole list is
// gathered. Names are copied into strings and stay usable after the records are released.
std::vector<std::string> objectNames(ObjRecord *head) {
    std::vector<std::string> names;
    sl::forEachObject(head, [&](ObjRecord &obj) { names.push_back(obj.name); });
    return names;
}

// Folds name, value and id into one text, such as "FileName=messages#5", so that a single
// comparison covers all three and their order.
std::vector<std::string> paramTexts(ObjRecord &obj) {
    std::vector<std::string> texts;
    sl::forEachParam(obj, [&](ParamRecord &p) {
        texts.push_back(std::string(p.name) + "=" + p.value + "#" + std::to_string(p.paramId));
    });
    return texts;
}

TEST_F(RecordsTest, EmptyListsAreWalkedZeroTimes) {
    ObjList objects;
    int visits = 0;
    // A walk returns true when no callback stopped it, and that includes a walk with nothing to
    // visit.
    EXPECT_TRUE(sl::forEachObject(objects.head(), [&](ObjRecord &) { ++visits; }));

    ObjRecord *noParams = objects.add("Device.DeviceInfo.VendorLogFile.1.", OBJ_OP_MODIFY);
    EXPECT_TRUE(sl::forEachParam(*noParams, [&](ParamRecord &) { ++visits; }));

    NotifyParams notifyParams;
    EXPECT_TRUE(sl::forEachNotifyParam(notifyParams.head(), [&](ParamRecord &) { ++visits; }));
    // The counter is shared by the three walks above, so this one check covers an empty object
    // list, an object without parameters and an empty notification list.
    EXPECT_EQ(visits, 0);
}

TEST_F(RecordsTest, WalksVisitEveryRecordInListOrder) {
    ObjList objects;
    objects.add("Device.DeviceInfo.VendorLogFile.2.", OBJ_OP_ADD, {{5, "messages"}, {12, "err"}},
                {"FileName", "LogLevel"});
    // Kept so that its parameters can be checked apart from those of the first object: a parameter
    // linked to the wrong object would show in one of the two lists.
    ObjRecord *second = objects.add("Device.DeviceInfo.VendorLogFile.5.", OBJ_OP_MODIFY,
                                    {{14, "/var/log"}}, {"FileLocation"});
    objects.add("Device.DeviceInfo.VendorLogFile.9.", OBJ_OP_DEL);

    EXPECT_EQ(objectNames(objects.head()),
              (std::vector<std::string>{"Device.DeviceInfo.VendorLogFile.2.",
                                        "Device.DeviceInfo.VendorLogFile.5.",
                                        "Device.DeviceInfo.VendorLogFile.9."}));
    ObjRecord *first = nullptr;
    sl::forEachObject(objects.head(), [&](ObjRecord &obj) {
        // The callback receives the record itself and not a copy, so its address remains good for
        // as long as the list lives.
        if (first == nullptr) first = &obj;
    });
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->operation, static_cast<uint32_t>(OBJ_OP_ADD));
    EXPECT_EQ(paramTexts(*first), (std::vector<std::string>{"FileName=messages#5", "LogLevel=err#12"}));
    EXPECT_EQ(paramTexts(*second), (std::vector<std::string>{"FileLocation=/var/log#14"}));

    NotifyParams notifyParams;
    notifyParams.add("Objname", "Device.DeviceInfo.VendorLogFile.2.");
    notifyParams.add("ConnInstance", "5");
    notifyParams.add("Action", "Add");
    std::vector<std::string> seen;
    sl::forEachNotifyParam(notifyParams.head(), [&](ParamRecord &p) {
        seen.push_back(std::string(p.name) + "=" + p.value);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"Objname=Device.DeviceInfo.VendorLogFile.2.",
                                              "ConnInstance=5", "Action=Add"}));
}

TEST_F(RecordsTest, WalkEndsWhereTheCallbackSaysFalse) {
    ObjList objects;
    for (const char *name : {"a", "b", "c"}) objects.add(name, OBJ_OP_ADD);
    std::vector<std::string> seen;
    // This callback returns a bool, and false ends the walk. Record "b" is still visited because
    // the answer comes after the visit; "c" is never reached, and the walk reports false.
    const bool ranToEnd = sl::forEachObject(objects.head(), [&](ObjRecord &obj) {
        seen.push_back(obj.name);
        return std::string(obj.name) != "b";
    });
    EXPECT_FALSE(ranToEnd);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(sl::forEachObject(objects.head(), [](ObjRecord &) { return true; }));
}

TEST_F(RecordsTest, CreatedHeadIsAnEmptyZeroFilledList) {
    ObjRecord *head = sl::HELP_CREATE_OBJ();
    ASSERT_NE(head, nullptr);
    // The list is circular, so an empty one is a head whose two links point back to itself. Null
    // links would not mean empty here.
    EXPECT_EQ(head->link.next, &head->link);
    EXPECT_EQ(head->link.prev, &head->link);
    // The parameter links of a head stay null and not self-linked, unlike the object links above.
    EXPECT_EQ(head->params.next, nullptr);
    EXPECT_EQ(head->params.prev, nullptr);
    EXPECT_EQ(head->errorCode, 0);
    EXPECT_EQ(head->operation, 0u);
    // Compares all bytes ahead of link, padding and reserved fields included. The comparison stops
    // there because link itself holds the head's own address.
    const std::vector<char> zeros(offsetof(ObjRecord, link), 0);
    EXPECT_EQ(memcmp(head, zeros.data(), zeros.size()), 0) << "bytes before link are not zero";
    EXPECT_TRUE(objectNames(head).empty());
    EXPECT_TRUE(log.syslog().empty());

    // A list head the module made can take records and is released whole.
    ASSERT_NE(help_addObjList(head, "x", 0, 0, HELP_LIST_KIND, 0), nullptr);
    EXPECT_EQ(objectNames(head), (std::vector<std::string>{"x"}));
    // Releases the head together with the record added to it; neither may be used afterwards.
    sl::releaseList(head);
}

TEST_F(RecordsTest, FailedHeadAllocationLogsCriticalAndYieldsNothing) {
    help_testing_failAllocation(1);
    EXPECT_EQ(sl::HELP_CREATE_OBJ(), nullptr);
    // Ends the test on a wrong count, because the next lines read the first entry.
    ASSERT_EQ(log.syslog().size(), 1u);
    EXPECT_EQ(log.syslog()[0].priority, 2);
    EXPECT_EQ(log.syslog()[0].text, "libsyslogng{HELP_CREATE_OBJ, 102}: malloc failed\n");

    // Without this, the entry from the direct call would be counted along with the one from the
    // scoped head.
    log.clear();
    help_testing_failAllocation(1);
    {
        // The scoped head must accept a failed allocation: get() gives null, and its destructor
        // has to cope with having no list.
        sl::ListHead scoped;
        EXPECT_EQ(scoped.get(), nullptr);
    }  // nothing to release
    // Counted after the scope has closed, so a message logged by the destructor would be caught as
    // well.
    EXPECT_EQ(log.syslog().size(), 1u);
}

TEST_F(RecordsTest, ScopedHeadReleasesItsRecords) {
    sl::ListHead scoped;
    ASSERT_NE(scoped.get(), nullptr);
    // The record belongs to the list once added, so the test keeps no duty to free it or its
    // parameter.
    ObjRecord *obj = help_addObjList(scoped.get(), "with params", 0, 0, HELP_LIST_KIND, 0);
    ASSERT_NE(obj, nullptr);
    ASSERT_NE(help_addParamList(obj, "p", 0, "v", 0), nullptr);
    // Released at the end of scope; the sanitizer build reports a leak otherwise.
}

// Status codes stored into the 16-bit fields keep their low 16 bits and do
// not spill into the neighbouring fields.
TEST_F(RecordsTest, SixteenBitFieldsHoldTheLowBitsOfStatusCodes) {
    // The codes are small negative numbers, and the stored form is their value modulo 65536. For
    // example, -224 becomes 65312, which is 0xFF20, and -1 becomes 0xFFFF.
    const struct {
        int32_t code;
        uint16_t stored;
    } cases[] = {{SL_ERR_INVALID_VALUE, 0xFF20}, {SL_ERR_PROTECTED_INSTANCE, 0xFF04},
                 {SL_ERR_UNSUPPORTED_OP, 0xFFF6}, {SL_FAIL, 0xFFFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        ObjRecord obj;
        // Zero is the background here because the upper half of a negative 32-bit code is all
        // ones; a store that was too wide would leave 0xFF bytes in a neighbouring field.
        memset(&obj, 0, sizeof obj);
        obj.operation = OBJ_OP_MODIFY;
        obj.errorCode = static_cast<uint16_t>(c.code);
        EXPECT_EQ(obj.errorCode, c.stored);
        EXPECT_EQ(obj.operation, static_cast<uint32_t>(OBJ_OP_MODIFY));
        EXPECT_EQ(obj.reserved0[0], 0);
        EXPECT_EQ(obj.reserved0[1], 0);

        ParamRecord param;
        // A pattern that is neither 0x00 nor 0xFF, so that stray bytes of either kind next to
        // paramId would be seen.
        memset(&param, 0xAB, sizeof param);
        param.paramId = static_cast<uint16_t>(c.code);
        EXPECT_EQ(param.paramId, c.stored);
        EXPECT_EQ(static_cast<unsigned char>(param.value[sizeof param.value - 1]), 0xABu);
        EXPECT_EQ(param.reserved0[0], 0xABu);
        // Reading the field as signed restores the code, 0xFF20 giving -224 again. Compared
        // unsigned, the field would never equal a negative code.
        EXPECT_EQ(static_cast<int16_t>(param.paramId), c.code);  // the code reads back signed
    }
}

}  // namespace
}  // namespace sltest
