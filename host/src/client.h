// The commands other than serve: one request to the running service.
#pragma once

#include <string>

#include "protocol.h"

namespace slhost {

// Sends the request, prints the reply, returns the exit code.
int runClient(const std::string &runtimeDir, const Message &request);

}  // namespace slhost
