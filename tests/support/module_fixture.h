// Common ground for module tests: scratch root, scripted framework, recorded
// process calls, captured log, and log controls back at their initial values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "daemon_check.h"
#include "fake_framework.h"
#include "help_objlist_testing.h"
#include "kelto_double.h"
#include "log_capture.h"
#include "scratch.h"
#include "syslogng.h"

namespace sltest {

// A file of tests/fixtures, such as a golden configuration.
inline std::string fixture(const std::string &name) {
    return readFile(std::string(SL_TEST_FIXTURES) + "/" + name);
}

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        KeltoDouble::instance().reset();
        help_testing_failAllocation(0);
        unlibsyslogngLogLevel = 5;
        unlibsyslogngLogType = 1;
        pxSlToCall = framework.table();
    }
    ~ModuleTest() override {
        help_testing_failAllocation(0);
        unlibsyslogngLogLevel = 5;
        unlibsyslogngLogType = 1;
        pxSlToCall = nullptr;
    }

    std::string conf() const { return readFile(scratch.confPath()); }
    void setConf(const std::string &bytes) const { writeFile(scratch.confPath(), bytes); }
    KeltoDouble &kelto() { return KeltoDouble::instance(); }

    Scratch scratch;
    FakeFramework framework;
    LogCapture log;
};

}  // namespace sltest
