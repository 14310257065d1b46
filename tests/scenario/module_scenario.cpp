// One pass through every operation of the module, for memory checkers: startup
// with stored rules, add, modify, delete, a refused change with its error
// list, live-log Add and Del, stop. Exits 1 when an operation does not do what
// it should, so a checker's clean run means the scenario really ran.
#include <cstdio>
#include <string>

#include "fake_framework.h"
#include "files.h"
#include "kelto_double.h"
#include "log_capture.h"
#include "temp_root.h"

namespace {

// A failed step is counted, not fatal, so the later steps still run and the exit code reports them
// together.
int g_failures = 0;

void expect(bool ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "scenario step failed: %s\n", what);
        ++g_failures;
    }
}

bool has(const std::string &conf, const char *text) { return conf.find(text) != std::string::npos; }

}  // namespace

int main() {
    using sltest::FakeFramework;
    sltest::TempRoot root(SL_SCENARIO_SCRATCH, "module_scenario");
    sltest::LogCapture log;  // the system log goes to memory
    unlibsyslogngLogLevel = 7;  // every message formatted, the debug ones too
    FakeFramework framework;
    // Rule 1 goes to a file, rule 2 to the console and rule 3 to a remote address, so startup
    // meets three kinds of destination.
    framework.addInstance(FakeFramework::instancePath(1),
                          {{8, "both"}, {9, "file"}, {5, "messages"}, {14, "/var/log"}, {6, "100"}, {12, "info"}});
    framework.addInstance(FakeFramework::instancePath(2),
                          {{8, "both"}, {9, "console"}, {12, "info"}, {13, "eth0: link down"}});
    framework.addInstance(FakeFramework::instancePath(3),
                          {{8, "user"}, {9, "remote"}, {10, "192.0.2.10"}, {11, "514"}, {12, "err"}});

    SlRequest start = sltest::makeRequest(SL_OP_INIT);
    sl_syslogng_handler(framework.table(), &start);
    // Looks for the marker of the last stored rule. readFile throws when the file is missing, but
    // the status is tested first, so a refused startup is reported as a failed step.
    expect(start.status == SL_OK && has(sltest::readFile(root.confPath()), "#>>3>>"), "startup");

    {
        // The request holds a raw pointer into the list, so each block keeps its list alive past
        // the handler call.
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(4), OBJ_OP_ADD,
                 {{8, "kernel"}, {9, "telnet"}, {12, "debug"}, {13, "a<b>`c"}});
        SlRequest add = sltest::makeRequest(SL_OP_MODIFY);
        add.objList = list.head();
        sl_syslogng_handler(framework.table(), &add);
        expect(add.status == SL_OK && has(sltest::readFile(root.confPath()), "#>>4>>"), "add");
    }
    {
        sltest::ObjList list;
        // Only the level is sent. Rule 3 was stored with err and no other rule here has the level
        // crit, so f_crit stands for the changed rule.
        list.add(FakeFramework::instancePath(3), OBJ_OP_MODIFY, {{12, "crit"}}, {"Level"});
        SlRequest modify = sltest::makeRequest(SL_OP_MODIFY);
        modify.objList = list.head();
        sl_syslogng_handler(framework.table(), &modify);
        expect(modify.status == SL_OK && has(sltest::readFile(root.confPath()), "filter(f_crit)"), "modify");
    }
    {
        sltest::ObjList list;
        // The delete is identified by the object's name; no parameters go with it.
        list.add(FakeFramework::instancePath(2), OBJ_OP_DEL);
        SlRequest del = sltest::makeRequest(SL_OP_MODIFY);
        del.objList = list.head();
        sl_syslogng_handler(framework.table(), &del);
        expect(del.status == SL_OK && !has(sltest::readFile(root.confPath()), "#>>2>>"), "delete");
    }
    {
        // Refused: the error list replaces the request's objects.
        sltest::ObjList list;
        // The capital R is what sets this value apart from the remote accepted at startup; the
        // handler is expected to answer SL_ERR_UNSUPPORTED_VALUE.
        list.add(FakeFramework::instancePath(5), OBJ_OP_ADD, {{9, "Remote"}}, {"Destination"});
        SlRequest bad = sltest::makeRequest(SL_OP_MODIFY);
        bad.objList = list.head();
        sl_syslogng_handler(framework.table(), &bad);
        // Read from the same head the request was given, since the answer comes back in that list:
        // one object holding one parameter.
        const auto errors = sltest::namedContents(list.head());
        expect(bad.status == SL_ERR_UNSUPPORTED_VALUE && errors.size() == 1 && errors[0].second.size() == 1,
               "error response");
    }
    for (const char *action : {"Add", "Del"}) {
        sltest::NotifyParams params;
        params.add("Objname", FakeFramework::instancePath(1));
        params.add("ConnInstance", "5");
        params.add("Action", action);
        SlRequest note = sltest::makeRequest(SL_OP_NOTIFY);
        note.notifyId = SL_NOTIFY_WEB_LOG;
        note.paramList = params.head();
        sl_syslogng_handler(framework.table(), &note);
        // Rule 1 and connection 5 give the marker 1_5_web, which has to appear after Add and be
        // gone after Del.
        const bool web = has(sltest::readFile(root.confPath()), "#>>1_5_web>>");
        // The std::string makes == compare text; two const char pointers would compare addresses.
        expect(std::string(action) == "Add" ? web : !web, action);
    }

    SlRequest stop = sltest::makeRequest(SL_OP_UNINIT);
    sl_syslogng_handler(framework.table(), &stop);
    expect(stop.status == SL_OK && !sltest::fileExists(root.confPath()), "stop");
    expect(!sltest::KeltoDouble::instance().calls.empty(), "process calls recorded");
    // The double is one static object for the whole process, so its record is emptied by hand.
    sltest::KeltoDouble::instance().reset();

    if (g_failures != 0) root.keep();
    return g_failures == 0 ? 0 : 1;
}
