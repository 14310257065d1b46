// The request handler over the scripted module (scripted_module.cpp), with a
// daemon whose verdicts the test gives: nothing touches the machine's
// configuration file or processes.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <string>

#include "daemon_watch.h"
#include "datamodel_store.h"
#include "framework.h"
#include "module_loader.h"
#include "request_handler.h"
#include "scratch_dir.h"
#include "stock_daemon.h"
#include "verdict.h"

namespace slhosttest {

class ScriptedHandler : public ::testing::Test {
protected:
    ScriptedHandler()
        : dir(scratchDir()),
          module(SLHOST_TEST_SCRIPTED_MODULE),
          store(dir + "/datamodel.db"),
          session(module, store),
          watch(dir + "/verdict", [this] { return answerAsDaemon(); }, std::chrono::milliseconds(0)),
          handler(session, store, dir + "/syslog-ng.conf", watch) {
        status = scripted<int32_t>("scriptedStatus");
        operation = scripted<uint32_t>("scriptedOperation");
        notified = scripted<char>("scriptedNotify");
        *status = 0;
    }

    // One of the scripted module's variables, which the tests set and read.
    template <typename T>
    static T *scripted(const char *name) {
        void *self = dlopen(SLHOST_TEST_SCRIPTED_MODULE, RTLD_NOW | RTLD_NOLOAD);
        T *variable = static_cast<T *>(dlsym(self, name));
        dlclose(self);  // the handler's own handle keeps it loaded
        return variable;
    }

    // The daemon as the watch sees it: when asked whether it runs, it writes
    // the next verdict (unless daemonState is empty) and says it runs while
    // daemonRunning.
    bool answerAsDaemon() {
        if (!daemonState.empty()) {
            stockdaemon::Verdict v;
            stockdaemon::readVerdict(dir + "/verdict", &v);
            ++v.seq;
            v.state = daemonState;
            v.reason = daemonReason;
            std::string error;
            stockdaemon::writeVerdict(dir + "/verdict", v, &error);
        }
        return daemonRunning;
    }

    // Whether the data model takes a write now: no transaction is left open
    // and no lock is held.
    bool storeTakesAWrite() {
        try {
            slhost::Transaction tx(store);
            return true;
        } catch (const slhost::StoreError &) {
            return false;
        }
    }

    std::string dir;
    slhost::LoadedModule module;
    slhost::DataModelStore store;
    slhost::ModuleSession session;
    std::string daemonState = stockdaemon::kApplied;
    std::string daemonReason;
    bool daemonRunning = true;
    slhost::DaemonWatch watch;
    slhost::RequestHandler handler;
    int32_t *status = nullptr;
    uint32_t *operation = nullptr;
    char *notified = nullptr;
};

}  // namespace slhosttest
