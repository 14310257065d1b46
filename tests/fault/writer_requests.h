// The requests that the writers' record tests (crash states, bytes written)
// send, as the framework would.
#pragma once

#include <cstdint>
#include <string>

#include "fake_framework.h"
#include "stored_rules.h"
#include "syslogng.h"

namespace sltest {

// A case's label as a test name: letters kept, everything else '_'.
inline std::string testNameOf(const char *label) {
    std::string name;
    for (const char *c = label; *c != '\0'; ++c) {
        name += (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ? *c : '_';
    }
    return name;
}

inline std::string path(int n) { return FakeFramework::instancePath(n); }

// One request of the framework, with the lists it points at.
struct Request {
    ObjList list;
    NotifyParams params;
    SlRequest r{};
    Request() {
        r.status = kNoStatus;
        r.objList = list.head();
        r.paramList = params.head();
    }
    int32_t send(FakeFramework &framework) {
        sl_syslogng_handler(framework.table(), &r);
        return r.status;
    }
};

inline int32_t liveLog(FakeFramework &framework, const char *conn, const char *action) {
    Request q;
    q.r.opFlags = SL_OP_NOTIFY;
    q.r.notifyId = SL_NOTIFY_WEB_LOG;
    q.params.add("Objname", path(2));
    q.params.add("ConnInstance", conn);
    q.params.add("Action", action);
    return q.send(framework);
}

inline void addRule8(ObjList &list) {
    list.add(path(8), OBJ_OP_ADD, kRule6, {"Name", "MaximumSize", "Source", "Destination", "Level", "Location"});
}
inline void modifyRule4(ObjList &list) {
    list.add(path(4), OBJ_OP_MODIFY, {{11, "1514"}, {13, "link <up>"}}, {"RemotePort", "FilterText"});
}

inline int32_t startup(FakeFramework &framework) {
    Request q;
    q.r.opFlags = SL_OP_INIT;
    return q.send(framework);
}

}  // namespace sltest
