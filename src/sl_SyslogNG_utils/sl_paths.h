// The fixed names and paths of the module: the contract's, as C++ constants.
#pragma once

#include <cstdint>

#include "syslogng_params.h"

namespace sl {

inline constexpr char kServedObject[] = SL_SERVED_OBJECT;
inline constexpr char kModuleName[] = SL_MODULE_NAME;
// Component of an instance path that holds the instance number, counted from 0.
inline constexpr int32_t kInstanceComponent = SL_INSTANCE_COMPONENT;
inline constexpr char kDaemonName[] = SL_DAEMON_NAME;
inline constexpr char kConfPath[] = SL_CONF_PATH;
inline constexpr char kTmpConfPath[] = SL_TMP_CONF_PATH;
// The directory of both: the module's own, where no rule's log file may go.
inline constexpr char kConfDir[] = SL_CONF_DIR;
inline constexpr char kProcPath[] = "/proc";
// The daemon's command line: its name and the configuration file.
inline constexpr char kStartCommandFormat[] = "%s -f %s";

// Where a fixed path lives on the file system of this build. The shipped module
// opens the fixed paths themselves; a test build keeps them under a per-test
// scratch root, so that tests never touch the machine's own files.
#ifdef SL_TEST_HOOKS
void setTestRoot(const char *root);
class FsPath {
public:
    explicit FsPath(const char *fixed);
    const char *c_str() const { return buf_; }

private:
    char buf_[1024];
};
#else
class FsPath {
public:
    constexpr explicit FsPath(const char *fixed) : path_(fixed) {}
    constexpr const char *c_str() const { return path_; }

private:
    const char *path_;
};
#endif

}  // namespace sl
