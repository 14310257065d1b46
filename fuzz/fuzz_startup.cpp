// Startup (flag 4) on an arbitrary data model, over an arbitrary old file.
#include <cstring>

#include "files.h"
#include "fuzz_env.h"
#include "kelto_double.h"
#include "sl_conf_syntax.h"

// Starts the module over an old file, then applies one of two sets of rules, depending on whether
// it read any instance values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    slfuzz::FuzzEnv &env = slfuzz::FuzzEnv::get("startup");
    env.reset();
    sltest::FakeFramework framework;
    const slfuzz::Script script = slfuzz::parseScript(data, size, framework);
    if (script.hasFile) env.setConf(script.file);
    // Read back before the handler runs, so it is "" when the script has no file lines.
    const std::string before = env.conf();

    SlRequest request;
    memset(&request, 0, sizeof request);
    request.opFlags = SL_OP_INIT;
    sl_syslogng_handler(framework.table(), &request);

    bool exists = false;
    const std::string after = env.conf(&exists);
    bool rebuilt = false;
    // The recorded database calls decide this, not the file: a single read of instance values
    // means a rebuild was due.
    for (const sltest::DbCall &call : framework.dbCalls) rebuilt |= call.flags == SL_DB_INSTANCE_VALUES;
    if (!rebuilt) {
        if (exists != script.hasFile || after != before) slfuzz::fail("startup without rules changed the file", after);
    } else {
        if (after.compare(0, strlen(kConfBaseSection), kConfBaseSection) != 0) {
            // A missing file reads as "" and so ends up here too.
            slfuzz::fail("rebuilt file does not begin with the base section", after);
        }
        slfuzz::checkModuleFile(after);
        slfuzz::checkOneDestinationPerRule(after);
    }
    if (sltest::fileExists(env.tmpConfPath())) slfuzz::fail("temporary file left behind", after);
    for (const sltest::KeltoCall &call : sltest::KeltoDouble::instance().calls) {
        // Startup may send no signal or several, as long as each is signal 1.
        if (call.kind == sltest::KeltoCall::KillAll && call.number != 1) slfuzz::fail("startup sent a signal other than 1", after);
    }
    // A file that was not rebuilt holds arbitrary input bytes, which the daemon may rightly
    // refuse.
    if (rebuilt) env.sampleDaemonCheck();
    return 0;
}
