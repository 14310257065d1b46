// The object-list stand-in: circular lists linked through link fields, their
// release in both modes, copying, and allocation failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "help_objlist.h"
#include "help_objlist_testing.h"

namespace {

// Builds an empty circular list: both links of the zeroed record point at its own link field, so a
// walk that starts there ends at once. A failed allocation comes back as null, with nothing
// linked.
ObjRecord *newHead() {
    auto *head = static_cast<ObjRecord *>(help_calloc(1, sizeof(ObjRecord), "help_objlist", 99));
    if (head != nullptr) head->link.next = head->link.prev = &head->link;
    return head;
}

// The list's pointers lead to link fields, not to the start of records, so the field's offset is
// subtracted to get back to the record. The link must be the link member of an ObjRecord; a params
// anchor or a ParamRecord's link would give a wrong address.
ObjRecord *objectOf(HelpLink *link) {
    return static_cast<ObjRecord *>(
        static_cast<void *>(reinterpret_cast<char *>(link) - offsetof(ObjRecord, link)));
}
ParamRecord *paramOf(HelpLink *link) {
    return static_cast<ParamRecord *>(
        static_cast<void *>(reinterpret_cast<char *>(link) - offsetof(ParamRecord, link)));
}

// Holds its texts as strings of its own, so a snapshot stays comparable after the records it came
// from are released.
struct Param {
    std::string name, value;
    uint16_t id;
    bool operator==(const Param &o) const { return name == o.name && value == o.value && id == o.id; }
};
// Equality takes in the parameters and their order. The service id is not part of it and has to be
// checked separately.
struct Object {
    std::string name;
    uint32_t operation;
    uint16_t errorCode;
    std::vector<Param> params;
    bool operator==(const Object &o) const {
        return name == o.name && operation == o.operation && errorCode == o.errorCode &&
               params == o.params;
    }
};

// Takes a snapshot by walking the next links only, so damaged prev links go unnoticed here. The
// head ends the walk and is not in the result, which is why tests compare its errorCode on their
// own.
std::vector<Object> contents(ObjRecord *head) {
    std::vector<Object> out;
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        ObjRecord *obj = objectOf(at);
        Object seen{obj->name, obj->operation, obj->errorCode, {}};
        // The anchor inside the object ends this walk. It is a bare link with no ParamRecord
        // around it, so paramOf must not be applied to it.
        for (HelpLink *p = obj->params.next; p != &obj->params; p = p->next) {
            seen.params.push_back({paramOf(p)->name, paramOf(p)->value, paramOf(p)->paramId});
        }
        out.push_back(seen);
    }
    return out;
}

class ObjListTest : public ::testing::Test {
protected:
    // The head's initializer has already run when this body starts, so a countdown left armed
    // would hit that allocation first. The reset in the destructor is what keeps one test's
    // countdown from the next test's head.
    ObjListTest() { help_testing_failAllocation(0); }
    ~ObjListTest() override {
        help_testing_failAllocation(0);
        // A test that releases the list itself must set head to null, or the records would be
        // released a second time here.
        if (head != nullptr) help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL);
    }
    ObjRecord *add(const char *name, uint16_t serviceId = 0) {
        return help_addObjList(head, name, serviceId, 0, HELP_LIST_KIND, 0);
    }
    // The id is written after the record is linked in. A failed allocation is passed on as null,
    // so callers can assert on the result.
    ParamRecord *param(ObjRecord *obj, const char *name, const char *value, uint16_t id) {
        ParamRecord *p = help_addParamList(obj, name, 0, value, 0);
        if (p != nullptr) p->paramId = id;
        return p;
    }

    ObjRecord *head = newHead();
};

TEST_F(ObjListTest, RecordsAreChainedThroughTheirLinkFields) {
    ASSERT_NE(head, nullptr);
    char name[] = "Device.DeviceInfo.VendorLogFile.2.";
    ObjRecord *a = add(name, 7);
    // Index 32 is the digit after the 32 characters of "Device.DeviceInfo.VendorLogFile.", so the
    // same buffer now names instance 5 while the first record must still say 2.
    name[32] = '5';
    ObjRecord *b = add(name, 8);
    ObjRecord *c = add("Device.DeviceInfo.VendorLogFile.9.");
    ASSERT_TRUE(a && b && c);

    // Forward chain from the head's link back to it, links pointing at links.
    EXPECT_EQ(head->link.next, &a->link);
    EXPECT_EQ(a->link.next, &b->link);
    EXPECT_EQ(b->link.next, &c->link);
    EXPECT_EQ(c->link.next, &head->link);
    // And backwards.
    EXPECT_EQ(head->link.prev, &c->link);
    EXPECT_EQ(c->link.prev, &b->link);
    EXPECT_EQ(b->link.prev, &a->link);
    EXPECT_EQ(a->link.prev, &head->link);

    // Names are copies, not the caller's buffer.
    EXPECT_STREQ(a->name, "Device.DeviceInfo.VendorLogFile.2.");
    EXPECT_STREQ(b->name, "Device.DeviceInfo.VendorLogFile.5.");
    EXPECT_EQ(help_testing_serviceId(a), 7);
    EXPECT_EQ(help_testing_serviceId(b), 8);
    // A new object's parameter list is empty and everything else is zero.
    for (ObjRecord *obj : {a, b, c}) {
        EXPECT_EQ(obj->params.next, &obj->params);
        EXPECT_EQ(obj->operation, 0u);
        EXPECT_EQ(obj->errorCode, 0);
    }
}

TEST_F(ObjListTest, ParamsHangOffTheObjectsAnchor) {
    ObjRecord *obj = add("o");
    ASSERT_NE(obj, nullptr);
    char value[] = "messages";
    ParamRecord *p1 = param(obj, "FileName", value, 5);
    // Changed after the call, so the check for "messages" below holds only if the record took a
    // copy.
    value[0] = 'X';
    ParamRecord *p2 = param(obj, "LogLevel", "", 12);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(obj->params.next, &p1->link);
    EXPECT_EQ(p1->link.next, &p2->link);
    EXPECT_EQ(p2->link.next, &obj->params);
    EXPECT_STREQ(p1->value, "messages");
    EXPECT_EQ(p2->value[0], '\0');
    EXPECT_EQ(contents(head), (std::vector<Object>{{"o", 0, 0, {{"FileName", "messages", 5},
                                                               {"LogLevel", "", 12}}}}));
}

TEST_F(ObjListTest, LongTextsAreCutToTheirArrays) {
    const std::string longName(300, 'n');
    const std::string longValue(1100, 'v');
    ObjRecord *obj = add(longName.c_str());
    ASSERT_NE(obj, nullptr);
    ParamRecord *p = param(obj, longName.c_str(), longValue.c_str(), 1);
    ASSERT_NE(p, nullptr);
    // 300 characters come back as 255 and 1100 as 1023. Reading the arrays as C strings also shows
    // that a terminator follows the cut.
    EXPECT_EQ(std::string(obj->name), longName.substr(0, 255));
    EXPECT_EQ(std::string(p->name), longName.substr(0, 255));
    EXPECT_EQ(std::string(p->value), longValue.substr(0, 1023));
}

TEST_F(ObjListTest, ModeTwoEmptiesTheListAndKeepsTheHead) {
    ObjRecord *obj = add("a");
    ASSERT_NE(param(obj, "p", "v", 1), nullptr);
    add("b");
    // Set before the release so that the check below can tell an emptied list from a head that was
    // cleared as well.
    head->errorCode = 0xFF20;
    EXPECT_EQ(help_delObj(head, HELP_LIST_KIND, HELP_DEL_EMPTY), 0);
    EXPECT_EQ(head->link.next, &head->link);
    EXPECT_EQ(head->link.prev, &head->link);
    EXPECT_EQ(head->errorCode, 0xFF20);
    // Still a working list.
    ASSERT_NE(add("c"), nullptr);
    EXPECT_EQ(contents(head), (std::vector<Object>{{"c", 0, 0, {}}}));
}

TEST_F(ObjListTest, ModeThreeReleasesRecordsParamsAndHead) {
    for (const char *name : {"a", "b", "c"}) {
        ObjRecord *obj = add(name);
        ASSERT_NE(obj, nullptr);
        ASSERT_NE(param(obj, "p1", "v1", 1), nullptr);
        ASSERT_NE(param(obj, "p2", "v2", 2), nullptr);
    }
    EXPECT_EQ(help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL), 0);
    head = nullptr;  // released: the sanitizer build reports any leak or reuse
}

TEST_F(ObjListTest, CopyBringsRecordsParamsAndErrorCode) {
    ObjRecord *a = add("a", 3);
    a->operation = OBJ_OP_ADD;
    ASSERT_NE(param(a, "FileName", "messages", 5), nullptr);
    ASSERT_NE(param(a, "Error", "File name required !!", 0xFF18), nullptr);
    ObjRecord *b = add("b", 3);
    b->operation = OBJ_OP_DEL;
    head->errorCode = 0xFF04;

    // The fixture knows nothing of this second list, so the test releases it itself at the end.
    ObjRecord *dest = newHead();
    ASSERT_NE(dest, nullptr);
    EXPECT_EQ(help_copyCompleteObjList(dest, HELP_LIST_KIND, head), 0);
    const std::vector<Object> expected = {
        {"a", OBJ_OP_ADD, 0, {{"FileName", "messages", 5}, {"Error", "File name required !!", 0xFF18}}},
        {"b", OBJ_OP_DEL, 0, {}},
    };
    EXPECT_EQ(contents(dest), expected);
    EXPECT_EQ(contents(head), expected);  // the source is untouched
    EXPECT_EQ(dest->errorCode, 0xFF04);
    // Copies, not shared records.
    EXPECT_NE(dest->link.next, head->link.next);
    EXPECT_EQ(help_testing_serviceId(objectOf(dest->link.next)), 3);

    // The source can go; the copy stands on its own.
    help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL);
    head = nullptr;
    EXPECT_EQ(contents(dest), expected);
    help_delObj(dest, HELP_LIST_KIND, HELP_DEL_ALL);
}

TEST_F(ObjListTest, FailedAllocationReturnsNullAndLeavesTheListIntact) {
    ObjRecord *a = add("a");
    ASSERT_NE(param(a, "p", "v", 1), nullptr);
    const std::vector<Object> before = contents(head);

    help_testing_failAllocation(1);
    EXPECT_EQ(add("b"), nullptr);
    EXPECT_EQ(contents(head), before);
    // The snapshot only follows next, so the head's prev link is checked too: it must still name
    // the last good record.
    EXPECT_EQ(head->link.prev, &a->link);

    help_testing_failAllocation(1);
    EXPECT_EQ(help_addParamList(a, "q", 0, "w", 0), nullptr);
    EXPECT_EQ(contents(head), before);

    help_testing_failAllocation(1);
    EXPECT_EQ(help_calloc(1, sizeof(ObjRecord), "help_objlist", 99), nullptr);

    // The failure is one-shot: the next allocation works again.
    EXPECT_NE(add("c"), nullptr);
    // "a" and "c" remain; the failed "b" left no entry.
    EXPECT_EQ(contents(head).size(), 2u);
}

TEST_F(ObjListTest, NthAllocationFails) {
    // The head was allocated before the countdown was armed, so the adds alone count: "1" and "2"
    // use up two allocations and "3" meets the third. This works out only while each add allocates
    // exactly once.
    help_testing_failAllocation(3);
    EXPECT_NE(add("1"), nullptr);
    EXPECT_NE(add("2"), nullptr);
    EXPECT_EQ(add("3"), nullptr);
    EXPECT_NE(add("4"), nullptr);
    std::vector<std::string> names;
    for (const Object &o : contents(head)) names.push_back(o.name);
    EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "4"}));
}

TEST_F(ObjListTest, CallocZeroFillsAndFreeTakesStrdupAndNull) {
    auto *block = static_cast<unsigned char *>(help_calloc(1, 1572, "help_objlist", 99));
    ASSERT_NE(block, nullptr);
    const std::vector<unsigned char> zeros(1572, 0);
    EXPECT_EQ(memcmp(block, zeros.data(), zeros.size()), 0);
    help_free(block, "sl_SyslogNG_utils", 72);
    // This block comes from the C library and not from help_calloc, so help_free cannot count on
    // any bookkeeping of help_calloc's own in front of the block.
    help_free(strdup("Device.DeviceInfo.VendorLogFile.3."), "sl_SyslogNG_utils", 72);
    help_free(nullptr, "sl_SyslogNG_utils", 72);
}

}  // namespace
