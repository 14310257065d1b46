// The cases of the module's heap (heap_cases.h).
#include "heap_cases.h"

#include <cstdarg>
#include <functional>

#include "bulk_rules.h"
#include "fake_framework.h"
#include "heap_count.h"
#include "kelto_double.h"
#include "log_capture.h"
#include "sl_log.h"
#include "syslogng.h"
#include "temp_root.h"

namespace sltest::heap {
namespace {

// What the system log does with a line is libc's, not the module's: the
// capture's records are kept outside the count.
void (*g_capture)(int, const char *, va_list) = nullptr;
// Outside raises the framework depth while the capture runs, so the strings it stores are not
// taken for the module's, though the call comes from inside a ModuleCall.
void uncountedSyslog(int priority, const char *fmt, va_list args) {
    Outside o;
    g_capture(priority, fmt, args);
}

// Everything a request needs, for one data model of n rules. The constructor's body runs after log
// is built, so g_capture picks up the capture's handler; the destructor's body runs before log is
// destroyed, so the capture finds its own handler back in place. g_capture is a single global, so
// one Model may live at a time.
struct Model {
    Model(const std::string &base, int n) : root(base, "heap"), rules(n) {
        unlibsyslogngLogLevel = 5;
        unlibsyslogngLogType = 1;
        g_capture = g_slLogSeams.vsyslog;
        g_slLogSeams.vsyslog = uncountedSyslog;
        for (int i = 1; i <= n; ++i) framework.addInstance(FakeFramework::instancePath(i), storedRule(i));
        table = frameworkTable(*framework.table());
    }
    ~Model() { g_slLogSeams.vsyslog = g_capture; }

    // One request, counted.
    Measured run(const std::string &name, SlRequest &request) {
        // What earlier requests left behind is subtracted. resetPeak sets the peak to the live
        // bytes, so peak() cannot be below before.
        const size_t before = live();
        resetPeak();
        {
            // The inner block ends the mark before the doubles are cleaned up.
            ModuleCall call;
            sl_syslogng_handler(&table, &request);
        }
        // Whatever the double allocated while recording inside the ModuleCall is released here,
        // before live() is read, so it does not show up as leftover.
        KeltoDouble::instance().reset();
        log.clear();
        return {name, peak() - before, live() - before, request.status, false, true};
    }
    // One request, not counted: an undo. A failed one spoils the case.
    void quietly(SlRequest &request, Measured &m) {
        // Without a ModuleCall new blocks go uncounted, but a counted block freed here still
        // leaves the live bytes.
        sl_syslogng_handler(&table, &request);
        KeltoDouble::instance().reset();
        log.clear();
        if (request.status != SL_OK) m.undone = false;
    }

    TempRoot root;
    LogCapture log;
    FakeFramework framework;
    SlCallTable table{};
    int rules;
};

// Rule k of the destination d (0 file, 1 console, 2 telnet, 3 remote) near the middle.
int middleOf(int n, int d) {
    // Steps up at most three times to the wanted remainder: n = 100 starts at 51, giving 52 for d
    // = 0 and 53 for d = 1. From n = 7 up the result stays within the model.
    int k = n / 2 + 1;
    while (k % 4 != d) ++k;
    return k;
}

SlRequest change(ObjList &list) {
    SlRequest r = makeRequest(SL_OP_MODIFY);
    // The request points into list, which must outlive the handler's run.
    r.objList = list.head();
    return r;
}

SlRequest setLevel(ObjList &list, int k, const char *level) {
    list.add(FakeFramework::instancePath(k), OBJ_OP_MODIFY, {{12, level}}, {"Level"});
    return change(list);
}

// A notification carries its rule in params instead of an object list, and params must outlive the
// request in the same way.
SlRequest web(NotifyParams &params, int k, const char *action) {
    params.add("Objname", FakeFramework::instancePath(k));
    params.add("ConnInstance", "1");
    params.add("Action", action);
    SlRequest r = makeRequest(SL_OP_NOTIFY);
    r.notifyId = SL_NOTIFY_WEB_LOG;
    r.paramList = params.head();
    return r;
}

// A rule as a change adds it: every value one a change takes (a size of 0
// is stored by older rules, but a change refuses it).
std::vector<StoredParam> addable(int k) {
    std::vector<StoredParam> params = storedRule(k);
    params[1].value = "100";
    return params;
}

// The runner passes name back into run, so that the result carries it.
struct Case {
    const char *name;
    std::function<Measured(Model &, const char *)> run;
};

// Sets one rule's level to crit, counted, then puts the old level back, uncounted. A refused undo
// shows in the result as undone = false.
Measured levelOf(Model &m, const char *name, int dest) {
    const int k = middleOf(m.rules, dest);
    ObjList list, back;
    SlRequest r = setLevel(list, k, "crit");
    Measured got = m.run(name, r);
    // Entry 7 of a stored rule is its level, so the undo writes the value the model was built
    // with.
    SlRequest undo = setLevel(back, k, storedRule(k)[7].value.c_str());
    m.quietly(undo, got);
    return got;
}

const std::vector<Case> &cases() {
    // Built on first use, outside any ModuleCall, so the table itself is not counted.
    static const std::vector<Case> kCases = {
        {"a console rule's level", [](Model &m, const char *n) { return levelOf(m, n, 1); }},
        {"a file rule's level", [](Model &m, const char *n) { return levelOf(m, n, 0); }},
        {"a remote rule's level", [](Model &m, const char *n) { return levelOf(m, n, 3); }},
        {"a rule added",
         [](Model &m, const char *n) {
             // Adding 4 keeps the remainder of the rule count, so this is a file rule when the
             // count is a multiple of 4: 100 rules give 104, which no existing rule uses.
             const int k = m.rules + 4;  // a file rule of its own
             // The framework stores a new rule before the module is asked.
             m.framework.setValues(FakeFramework::instancePath(k), {addable(k)});
             ObjList list, back;
             list.add(FakeFramework::instancePath(k), OBJ_OP_ADD, addable(k));
             SlRequest r = change(list);
             Measured got = m.run(n, r);
             back.add(FakeFramework::instancePath(k), OBJ_OP_DEL);
             SlRequest undo = change(back);
             m.quietly(undo, got);
             return got;
         }},
        {"a rule deleted",
         [](Model &m, const char *n) {
             const int k = middleOf(m.rules, 0);
             ObjList list, back;
             list.add(FakeFramework::instancePath(k), OBJ_OP_DEL);
             SlRequest r = change(list);
             Measured got = m.run(n, r);
             // The rule comes back through addable, since a stored size of 0 would make the add
             // fail.
             back.add(FakeFramework::instancePath(k), OBJ_OP_ADD, addable(k));
             SlRequest undo = change(back);
             m.quietly(undo, got);
             return got;
         }},
        {"a change refused for a taken file",
         [](Model &m, const char *n) {
             // A file rule renamed to the file of the rule before it in the file.
             const int k = middleOf(m.rules, 0);
             ObjList list;
             // Rules of one destination lie 4 apart: with 100 rules k is 52 and the name taken is
             // log48. At least 8 rules are needed for k - 4 to be a rule.
             list.add(FakeFramework::instancePath(k), OBJ_OP_MODIFY, {{5, "log" + std::to_string(k - 4)}}, {"Name"});
             SlRequest r = change(list);
             Measured got = m.run(n, r);
             // asMeant() now expects a nonzero status. There is nothing to undo, so undone keeps
             // the true that run gave it.
             got.refusal = true;
             return got;
         }},
        {"a live view added",
         [](Model &m, const char *n) {
             const int k = middleOf(m.rules, 1);
             // Two parameter lists, because the undo must carry its own action and not add to the
             // first one's entries.
             NotifyParams add, del;
             SlRequest r = web(add, k, "Add");
             Measured got = m.run(n, r);
             SlRequest undo = web(del, k, "Del");
             m.quietly(undo, got);
             return got;
         }},
        {"a live view removed",
         [](Model &m, const char *n) {
             const int k = middleOf(m.rules, 1);
             NotifyParams add, del;
             SlRequest first = web(add, k, "Add");
             Measured setup{};
             // The view is put up uncounted, so its blocks are not in the table and freeing them
             // in the measured request takes nothing off the live bytes.
             m.quietly(first, setup);
             SlRequest r = web(del, k, "Del");
             // The measured request is itself the undo, so none follows.
             return m.run(n, r);
         }},
    };
    return kCases;
}

}  // namespace

const std::vector<std::string> &caseNames() {
    static const std::vector<std::string> names = [] {
        // startup goes first because measure() runs it apart from the table.
        std::vector<std::string> v{"startup"};
        for (const Case &c : cases()) v.push_back(c.name);
        return v;
    }();
    return names;
}

std::vector<Measured> measure(const std::string &base, int rules) {
    // One Model serves the whole run, so a case that is not undone changes what the later ones
    // see.
    Model m(base, rules);
    std::vector<Measured> out;
    SlRequest start = makeRequest(SL_OP_INIT);
    out.push_back(m.run("startup", start));
    for (const Case &c : cases()) out.push_back(c.run(m, c.name));
    return out;
}

}  // namespace sltest::heap
