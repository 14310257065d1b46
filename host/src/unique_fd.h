// slhost's descriptors are the shared owning type.
#pragma once

#include "posix.h"

namespace slhost {
using slsys::Fd;
}  // namespace slhost
