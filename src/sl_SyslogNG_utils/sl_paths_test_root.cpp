// Scratch-root placement of the fixed paths, compiled into test builds only.
#ifdef SL_TEST_HOOKS
#include <cstdio>

#include "sl_paths.h"

namespace sl {
namespace {
char g_root[512];
}

void setTestRoot(const char *root) { snprintf(g_root, sizeof g_root, "%s", root ? root : ""); }

FsPath::FsPath(const char *fixed) { snprintf(buf_, sizeof buf_, "%s%s", g_root, fixed); }

}  // namespace sl
#endif
