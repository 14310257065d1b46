// Where the service keeps its socket, its database and its sandbox by default.
#pragma once

#include <string>

namespace slhost {

// $XDG_STATE_HOME/slhost, else ~/.local/state/slhost.
std::string defaultStateDir();
// <state>/run: on the host file system, reachable from inside the sandbox and
// from outside alike (the sandbox makes /tmp and /run private).
std::string runtimeDirOf(const std::string &stateDir);
// <state>/datamodel.db.
std::string dbPathOf(const std::string &stateDir);
// <state>/sandbox: the private layers and device stand-ins.
std::string sandboxDirOf(const std::string &stateDir);
std::string socketPath(const std::string &runtimeDir);
// <runtime>/slhost.pid: the running service's pid.
std::string pidFilePath(const std::string &runtimeDir);
// The module that serve loads unless told otherwise: the built one, else the
// installed one.
std::string defaultModulePath();
// The directory whose syslog-ng is the stock-daemon stand-in: stock-bin next
// to this program or one level up, else the build's own; empty when none holds
// an executable syslog-ng.
std::string standInBinDir();
// An absolute form of path (relative to the working directory), without
// resolving links.
std::string absolutePath(const std::string &path);

}  // namespace slhost
