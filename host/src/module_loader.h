// Loads a service module as the framework does: dlopen by path, the
// descriptor `_sl_id`, and the entry point named after the module.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "module_host.h"
#include "syslogng.h"

namespace slhost {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ModuleHandler = int32_t (*)(const SlCallTable *, SlRequest *);

// Throws LoadError naming what is wrong with a descriptor.
void checkDescriptor(const SlDescriptor &d);

// A module built for this host is loaded in process; a 32-bit big-endian MIPS
// one runs through its module shim under qemu (module_host.h).
class LoadedModule {
public:
    // Throws LoadError naming what is wrong: the file, its architecture, the
    // descriptor word or list, or the missing entry point. shim names the
    // module shim instead of the one beside the module.
    explicit LoadedModule(const std::string &path, const std::string &shim = "");
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    // Null for a module behind the shim.
    ModuleHandler handler() const { return handler_; }
    const std::string &entryName() const { return entryName_; }
    const std::string &path() const { return path_; }
    // Where requests go: the module's entry point, in process or through the shim.
    modulehost::ModuleHost &host() { return *host_; }
    std::string architecture() const { return host_->architecture(); }
    // The module's own level keywords (its log_level), least severe first,
    // read in process or from the shim's hello; empty when it exports none.
    const std::vector<std::string> &levels() const { return levels_; }

private:
    void loadInProcess();
    void loadThroughShim(const modulehost::ElfFacts &elf, const std::string &shim);

    std::string path_;
    std::unique_ptr<modulehost::ModuleHost> host_;
    std::vector<std::string> levels_;
    void *handle_ = nullptr;
    ModuleHandler handler_ = nullptr;
    std::string entryName_;
};

}  // namespace slhost
