// Live-log notifications (flag 16): arbitrary ids and parameter lists, on the
// file that startup built from an arbitrary data model.
#include <cstring>

#include "files.h"
#include "fuzz_env.h"
#include "kelto_double.h"
#include "sl_conf_syntax.h"

// Sends one notification after a startup and checks that it stores no status, leaves no temporary
// file and causes exactly one reload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("notify");
    env.reset();
    sltest::FakeFramework framework;
    const slfuzz::Script script = slfuzz::parseScript(data, size, framework);

    bool existed = false;
    const std::string before = env.startUp(framework, &existed);

    sltest::NotifyParams params;
    // params has to outlive the handler call, as the request refers to its list.
    for (const auto &[name, value] : script.notifyParams) params.add(name, value);
    SlRequest request;
    memset(&request, 0, sizeof request);
    request.opFlags = SL_OP_NOTIFY;
    request.notifyId = script.notifyId;
    request.paramList = params.head();
    // A marker the handler must leave alone. Starting from zero would hide a handler that stored a
    // success status.
    request.status = 12345;
    sl_syslogng_handler(framework.table(), &request);

    bool exists = false;
    const std::string after = env.conf(&exists);
    if (exists) slfuzz::checkModuleFile(after);
    if (sltest::fileExists(env.tmpConfPath())) slfuzz::fail("temporary file left behind", after);
    if (request.status != 12345) slfuzz::fail("a notification stored a status", after);
    // Only the web log id may change the file. A script without a notify line keeps that id by
    // default, so it skips this comparison.
    if (script.notifyId != SL_NOTIFY_WEB_LOG && (exists != existed || after != before)) {
        slfuzz::fail("another notification changed the file", after);
    }
    const auto &calls = sltest::KeltoDouble::instance().calls;
    if (calls.size() != 1 || calls[0].kind != sltest::KeltoCall::KillAll || calls[0].number != 1) {
        // The reload is expected for every id, even one that leaves the file as it was.
        slfuzz::fail("a notification did not send exactly one reload", after);
    }
    if (exists && after.compare(0, strlen(kConfBaseSection), kConfBaseSection) == 0) env.sampleDaemonCheck();
    return 0;
}
