// The error list that replaces a rejected request's objects.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "module_fixture.h"
#include "sl_messages.h"

namespace sltest {
namespace {

// Objects and parameters compared by what the framework reads back.
using Param = NamedParam;
// Equality takes in the parameters as well as the name, so a comparison fails when a record keeps
// its path but still carries the parameters the request came with.
struct Object {
    std::string name;
    std::vector<Param> params;
    bool operator==(const Object &o) const { return name == o.name && params == o.params; }
};
// The test framework finds this by argument lookup, so it has to stay in the namespace of Object;
// a failed comparison then shows paths, messages and codes instead of raw bytes.
void PrintTo(const Object &o, std::ostream *os) {
    *os << o.name << " {";
    for (const Param &p : o.params) {
        *os << " (" << std::get<0>(p) << ", " << std::get<1>(p) << ", " << std::get<2>(p) << ")";
    }
    *os << " }";
}

// The loop variable is a non-const reference so that the parameter vectors can be moved out of the
// temporary, which lives until the loop ends.
std::vector<Object> objects(ObjRecord *head) {
    std::vector<Object> out;
    for (NamedObject &named : namedContents(head)) out.push_back({named.first, std::move(named.second)});
    return out;
}

// The list is circular with the link embedded in the record: the walk starts after the head and
// stops on coming back to it, so the head's own service id is not collected and an empty list
// gives an empty vector.
std::vector<uint16_t> serviceIds(ObjRecord *head) {
    std::vector<uint16_t> out;
    for (HelpLink *at = head->link.next; at != &head->link; at = at->next) {
        // Through void *: strict-alignment targets warn on char * casts.
        char *start = reinterpret_cast<char *>(at) - offsetof(ObjRecord, link);
        auto *obj = static_cast<ObjRecord *>(static_cast<void *>(start));
        out.push_back(help_testing_serviceId(obj));
    }
    return out;
}

// The struct is cleared first, and snprintf cuts a text too long for its field and still
// terminates it. An empty message is what makes the error a generic one, whatever paramName holds.
SlErrInfo errorInfo(int32_t code, const char *message, const char *paramName) {
    SlErrInfo err;
    memset(&err, 0, sizeof err);
    err.code = code;
    snprintf(err.message, sizeof err.message, "%s", message);
    snprintf(err.paramName, sizeof err.paramName, "%s", paramName);
    return err;
}

// Nonzero, so a record whose service id was left at zero cannot pass the comparison.
constexpr uint16_t kServiceId = 0x2B1D;
const char kPortMessage[] = "Port specified is incorrect !!";

class ErrorResp : public ModuleTest {
protected:
    ErrorResp() {
        request.serviceId = kServiceId;
        request.opFlags = SL_OP_MODIFY;
        // The request points at the head owned by the fixture's list, so tests can read the result
        // through list after the call.
        request.objList = list.head();
    }
    static std::string path(int n) { return FakeFramework::instancePath(n); }

    // A request as a rule change receives it: objects with their parameters.
    void addRequestObjects(int count) {
        for (int i = 0; i < count; ++i) {
            list.add(path(2 + i), i == 0 ? OBJ_OP_ADD : OBJ_OP_MODIFY,
                     {{11, std::to_string(514 + i)}, {10, "10.0.0." + std::to_string(i + 1)}},
                     {"RemotePort", "RemoteIp"});
        }
    }

    ObjList list;
    // Value-initialised before the constructor body runs, so fields not set there start at zero.
    SlRequest request{};
};

// The code is expected in one of two places: on the list head when the message is empty, or in the
// parameter of each object when there is one. The other place is then 0.
struct ShapeCase {
    const char *label;
    int objectCount;
    int32_t code;
    const char *message;  // empty: a failure of no parameter
    const char *paramName;
    uint16_t headCode;    // what the framework reads as the generic code
    uint16_t paramId;     // of each error parameter, when there is a message
};
void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.label; }

// The expected codes are the low 16 bits of the negative number: -252 becomes 65536 - 252 = 65284,
// or 0xFF04, and -70000 becomes 131072 - 70000 = 61072, or 0xEE90.
const ShapeCase kShapes[] = {
    {"PortOfThreeObjects", 3, SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort", 0, 0xFF20},
    {"IpOfOneObject", 1, SL_ERR_INVALID_IP, "IP Address is incorrect !!", "RemoteIp", 0, 0xFF0C},
    {"ProtectedDeleteOfThree", 3, SL_ERR_PROTECTED_INSTANCE, "", "", 0xFF04, 0},
    {"DbReadOfTwo", 2, SL_ERR_DB_READ, "", "ignored without a message", 0xFF05, 0},
    // Only the low 16 bits travel, whatever the code.
    {"CodeBeyond16Bits", 2, -70000, "", "", 0xEE90, 0},
    {"ParamCodeBeyond16Bits", 1, -70000, "Odd", "X", 0, 0xEE90},
    // Nothing to name: the list stays empty and no code is stored.
    {"GenericOfNone", 0, SL_ERR_PROTECTED_INSTANCE, "", "", 0, 0},
    {"SpecificOfNone", 0, SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort", 0, 0},
};

class ErrorRespShape : public ErrorResp, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(ErrorRespShape, ReplacesTheObjectsByTheErrorList) {
    const ShapeCase &c = GetParam();
    addRequestObjects(c.objectCount);
    const SlErrInfo err = errorInfo(c.code, c.message, c.paramName);

    sl_syslogng_setErrorResp(&err, &request);

    std::vector<Object> expected;
    for (int i = 0; i < c.objectCount; ++i) {
        Object o{path(2 + i), {}};
        // The message decides, not the name: the DbReadOfTwo case has a parameter name but expects
        // objects without parameters. The request's own RemotePort and RemoteIp must be gone in
        // both forms.
        if (c.message[0] != '\0') o.params.emplace_back(c.paramName, c.message, c.paramId);
        expected.push_back(o);
    }
    EXPECT_EQ(objects(list.head()), expected);
    EXPECT_EQ(serviceIds(list.head()), std::vector<uint16_t>(c.objectCount, kServiceId));
    EXPECT_EQ(list.head()->errorCode, c.headCode);
    // The contents are swapped under the same head, so a pointer to it held from before the call
    // stays valid.
    EXPECT_EQ(request.objList, list.head());
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorRespShape, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<ShapeCase> &tp) {
                             // The label becomes part of the test's name, so it must be unique in
                             // the table and free of blanks and punctuation.
                             return std::string(tp.param.label);
                         });

TEST_F(ErrorResp, DebugLevelTracesEachObjectThenTheResult) {
    unlibsyslogngLogLevel = 7;
    addRequestObjects(3);
    const SlErrInfo specific = errorInfo(SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort");
    sl_syslogng_setErrorResp(&specific, &request);
    const Record traced = expectedRecord(SL_MSG_ERRRESP_SPECIFIC, "RemotePort");
    const Record done = expectedRecord(SL_MSG_ERRRESP_RETURN, 0);
    EXPECT_EQ(records(log), (std::vector<Record>{traced, traced, traced, done}));

    // The error list of the first call is a request list like any other.
    log.clear();
    const SlErrInfo generic = errorInfo(SL_ERR_PROTECTED_INSTANCE, "", "");
    sl_syslogng_setErrorResp(&generic, &request);
    // The trace shows the full signed code, while the head stores its 16-bit form, 0xFF04.
    const Record code = expectedRecord(SL_MSG_ERRRESP_GENERIC, -252);
    EXPECT_EQ(records(log), (std::vector<Record>{code, code, code, done}));
    EXPECT_EQ(objects(list.head()),
              (std::vector<Object>{{path(2), {}}, {path(3), {}}, {path(4), {}}}));
    EXPECT_EQ(list.head()->errorCode, 0xFF04);
}

TEST_F(ErrorResp, InitialLevelLogsNothingOnSuccess) {
    addRequestObjects(2);
    // Both errors go through the same request, so the generic one works on the list that the
    // specific one left.
    for (const SlErrInfo &err : {errorInfo(SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort"),
                                 errorInfo(SL_ERR_PROTECTED_INSTANCE, "", "")}) {
        sl_syslogng_setErrorResp(&err, &request);
        EXPECT_EQ(objects(list.head()).size(), 2u);
    }
    EXPECT_TRUE(log.syslog().empty());
}

TEST_F(ErrorResp, NoWorkingHeadLeavesTheRequestAsItWas) {
    unlibsyslogngLogLevel = 7;
    addRequestObjects(2);
    // Taken before the call, since the list is changed in place and could not be compared
    // afterwards.
    const std::vector<Object> before = objects(list.head());
    const SlErrInfo err = errorInfo(SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort");

    // Armed after the request's objects are added, so allocation 1 is the new head made inside the
    // call.
    help_testing_failAllocation(1);
    sl_syslogng_setErrorResp(&err, &request);

    EXPECT_EQ(objects(list.head()), before);
    EXPECT_EQ(list.head()->errorCode, 0);
    EXPECT_EQ(records(log), (std::vector<Record>{expectedRecord(SL_MSG_CREATE_OBJ_FAILED),
                                                 expectedRecord(SL_MSG_ERRRESP_NO_HEAD),
                                                 expectedRecord(SL_MSG_ERRRESP_RETURN, -212)}));
}

struct LostRecordCase {
    const char *label;
    const char *message;
    // With a message the order is head 1, object 2, its parameter 3, second object 4; without one
    // no parameter is allocated and the second object is number 3.
    unsigned failingAllocation;  // head, first object (and its parameter), second object
};
void PrintTo(const LostRecordCase &c, std::ostream *os) { *os << c.label; }

const LostRecordCase kLostRecords[] = {
    {"Specific", kPortMessage, 4},
    {"Generic", "", 3},
};

class ErrorRespLostRecord : public ErrorResp,
                            public ::testing::WithParamInterface<LostRecordCase> {};

TEST_P(ErrorRespLostRecord, SecondObjectRecordFailingLeavesTheRequestAsItWas) {
    const LostRecordCase &c = GetParam();
    unlibsyslogngLogLevel = 7;
    addRequestObjects(2);
    const std::vector<Object> before = objects(list.head());
    ASSERT_EQ(before.size(), 2u);
    // Makes sure the later comparison would notice lost parameters, not just lost objects.
    ASSERT_EQ(before[1].params.size(), 2u);
    const SlErrInfo err = errorInfo(SL_ERR_PROTECTED_INSTANCE, c.message, "RemotePort");

    help_testing_failAllocation(c.failingAllocation);
    sl_syslogng_setErrorResp(&err, &request);

    EXPECT_EQ(objects(list.head()), before);
    // Holds for the generic case too: a code left on the head beside the untouched request objects
    // would report a failure the list does not describe.
    EXPECT_EQ(list.head()->errorCode, 0);
    const Record first = c.message[0] != '\0'
                             ? expectedRecord(SL_MSG_ERRRESP_SPECIFIC, "RemotePort")
                             : expectedRecord(SL_MSG_ERRRESP_GENERIC, -252);
    // The second object has no trace of its own; its path appears in the failure record instead,
    // followed by the result -212.
    EXPECT_EQ(records(log),
              (std::vector<Record>{first, expectedRecord(SL_MSG_ERRRESP_ADD_OBJ, path(3).c_str()),
                                   expectedRecord(SL_MSG_ERRRESP_RETURN, -212)}));
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorRespLostRecord, ::testing::ValuesIn(kLostRecords),
                         [](const ::testing::TestParamInfo<LostRecordCase> &tp) {
                             return std::string(tp.param.label);
                         });

// Unlike a lost object record, a lost parameter does not abandon the error list: the request's
// objects are still replaced, both objects are traced and the result is 0.
TEST_F(ErrorResp, LostParameterLeavesThatObjectWithoutOne) {
    unlibsyslogngLogLevel = 7;
    addRequestObjects(2);
    const SlErrInfo err = errorInfo(SL_ERR_INVALID_VALUE, kPortMessage, "RemotePort");

    // A single allocation fails, which is why the second object still gets its parameter.
    help_testing_failAllocation(3);  // head, first object, its parameter
    sl_syslogng_setErrorResp(&err, &request);

    EXPECT_EQ(objects(list.head()),
              (std::vector<Object>{{path(2), {}},
                                   {path(3), {Param{"RemotePort", kPortMessage, 0xFF20}}}}));
    const Record traced = expectedRecord(SL_MSG_ERRRESP_SPECIFIC, "RemotePort");
    EXPECT_EQ(records(log),
              (std::vector<Record>{traced, traced, expectedRecord(SL_MSG_ERRRESP_RETURN, 0)}));
}

}  // namespace
}  // namespace sltest
