// Loads a service module as the framework does: dlopen by path, the
// descriptor `_sl_id`, and the entry point named after the module.
#pragma once

#include <stdexcept>
#include <string>

#include "syslogng.h"

namespace slhost {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using ModuleHandler = int32_t (*)(const SlCallTable *, SlRequest *);

class LoadedModule {
public:
    // Throws LoadError naming what is wrong: the file, the descriptor word or
    // list, or the missing entry point.
    explicit LoadedModule(const std::string &path);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    ModuleHandler handler() const { return handler_; }
    const std::string &entryName() const { return entryName_; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    void *handle_ = nullptr;
    ModuleHandler handler_ = nullptr;
    std::string entryName_;
};

}  // namespace slhost
