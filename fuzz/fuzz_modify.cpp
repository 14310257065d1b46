// Rule changes (flag 2): arbitrary objects and parameters, on the file that
// startup built from an arbitrary data model.
#include <cstring>

#include "files.h"
#include "fuzz_env.h"
#include "kelto_double.h"
#include "sl_conf_syntax.h"

// Compares the file before and after one change request, then holds the status against both the
// file and the recorded process calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("modify");
    env.reset();
    sltest::FakeFramework framework;
    const slfuzz::Script script = slfuzz::parseScript(data, size, framework);

    bool existed = false;
    // This is both the ground the change works on and the baseline that a refused change is
    // compared with.
    const std::string before = env.startUp(framework, &existed);

    sltest::ObjList list;
    for (const slfuzz::Script::Object &object : script.objects) {
        std::vector<std::string> names;
        // Entry i of names belongs to parameter i. Ids outside the rule parameters are passed on
        // as "Other", so the handler sees unknown ones too.
        for (const sltest::StoredParam &p : object.params) names.push_back(slfuzz::paramName(p.id));
        list.add(object.path, object.operation, object.params, names);
    }
    SlRequest request;
    memset(&request, 0, sizeof request);
    request.opFlags = SL_OP_MODIFY;
    request.objList = list.head();
    sl_syslogng_handler(framework.table(), &request);

    bool exists = false;
    const std::string after = env.conf(&exists);
    if (exists) slfuzz::checkModuleFile(after);
    // Checked whatever the status, because a refused change must clean up as well.
    if (sltest::fileExists(env.tmpConfPath())) slfuzz::fail("temporary file left behind", after);
    const auto &calls = sltest::KeltoDouble::instance().calls;
    if (request.status != SL_OK) {
        // Existence is compared as well as content, since a file that was created empty would
        // otherwise look like none. Requests with several objects are not held to this.
        if (script.objects.size() == 1 && (exists != existed || after != before)) {
            slfuzz::fail("a refused change altered the file (status " + std::to_string(request.status) +
                             ")\n--- before ---\n" + before,
                         after);
        }
        if (!calls.empty()) slfuzz::fail("a refused change signalled the daemon", after);
    } else if (calls.size() != 1 || calls[0].kind != sltest::KeltoCall::KillAll || calls[0].number != 1) {
        // The size is tested before calls[0] is read. Two reloads fail just as none does.
        slfuzz::fail("an accepted change did not send exactly one reload", after);
    }
    // A file that never had its base section is not one the daemon could read.
    if (exists && after.compare(0, strlen(kConfBaseSection), kConfBaseSection) == 0) env.sampleDaemonCheck();
    return 0;
}
