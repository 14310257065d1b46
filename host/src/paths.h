// Where the service keeps its socket and its database by default.
#pragma once

#include <string>

namespace slhost {

// $XDG_RUNTIME_DIR/slhost, else /tmp/slhost-$UID.
std::string defaultRuntimeDir();
// $XDG_STATE_HOME/slhost/datamodel.db, else ~/.local/state/slhost/datamodel.db.
std::string defaultDbPath();
std::string socketPath(const std::string &runtimeDir);
// The module that serve loads unless told otherwise: the built one, else the
// installed one.
std::string defaultModulePath();

}  // namespace slhost
