/*
 * Opens a service module and accepts it only when its descriptor holds exactly what this host
 * expects. The constructor reads the ELF facts first, then takes one of two ways: dlopen into this
 * process, or a shim whose hello carries the descriptor's fields. Both ways pass through
 * checkDescriptor before host_ is set, so a module meets the same demands however it runs. Either
 * way leaves entryName_, levels_ and host_ filled, or the constructor throws LoadError.
 */
#include "module_loader.h"

#include <dlfcn.h>

#include <cstring>

#include "rule_params.h"

namespace slhost {

namespace {

// What the framework expects of this module's descriptor.
constexpr uint32_t kWord1 = 10;
constexpr uint32_t kSupportedCount = 1;
constexpr uint32_t kDependsCount = 0;
constexpr uint32_t kNotifyCount = 1;

// Throws at the first word that differs, so the order of the calls in checkDescriptor decides
// which fault the user sees.
void expectWord(const char *what, uint32_t got, uint32_t want) {
    if (got != want) {
        throw LoadError("descriptor _sl_id: " + std::string(what) + " is " + std::to_string(got) +
                        ", expected " + std::to_string(want));
    }
}

}  // namespace

// The counts are compared before the lists are read: each list must hold one entry, which is why
// looking at element 0 is enough further down.
void checkDescriptor(const SlDescriptor &d) {
    if (d.moduleName == nullptr || strcmp(d.moduleName, slhost::kModuleName) != 0) {
        throw LoadError("descriptor _sl_id: module name is \"" +
                        std::string(d.moduleName ? d.moduleName : "(null)") + "\", expected \"" +
                        slhost::kModuleName + "\"");
    }
    expectWord("word 1", d.word1, kWord1);
    expectWord("word 2", d.word2, 0);
    expectWord("supported count", d.supportedCount, kSupportedCount);
    expectWord("depends count", d.dependsCount, kDependsCount);
    for (int i = 0; i < 4; ++i) {
        // The label follows the descriptor's numbering: i = 0 is reported as "word 7", i = 3 as
        // "word 10".
        expectWord(("word " + std::to_string(7 + i)).c_str(), d.word7to10[i], 0);
    }
    expectWord("notify count", d.notifyCount, kNotifyCount);
    expectWord("word 13", d.word13, 0);
    if (d.supportedList == nullptr || d.supportedList[0] == nullptr ||
        strcmp(d.supportedList[0], slhost::kServedObject) != 0) {
        throw LoadError(std::string("descriptor _sl_id: supported object is not \"") +
                        slhost::kServedObject + "\"");
    }
    if (d.notifyList == nullptr || d.notifyList[0] != SL_NOTIFY_WEB_LOG) {
        throw LoadError("descriptor _sl_id: notify list does not hold " +
                        std::to_string(SL_NOTIFY_WEB_LOG));
    }
}

LoadedModule::LoadedModule(const std::string &path, const std::string &shim) : path_(path) {
    modulehost::ElfFacts elf;
    try {
        elf = modulehost::readElf(path);
    } catch (const std::runtime_error &e) {
        throw LoadError(e.what());
    }
    // Naming a shim forces the shim way even for a module built for this host.
    if (elf.host && shim.empty()) {
        loadInProcess();
    } else {
        loadThroughShim(elf, shim);
    }
}

void LoadedModule::loadThroughShim(const modulehost::ElfFacts &elf, const std::string &shim) {
    try {
        auto host = std::make_unique<modulehost::ShimHost>(path_, modulehost::shimFor(path_, elf, shim));
        const modulehost::Hello &h = host->hello();
        // This array and the pointers put into d borrow from the hello and from this scope. That
        // holds only because checkDescriptor keeps nothing of d; what must last is copied into the
        // members below.
        const char *const supportedList[1] = {h.supportedObject.c_str()};
        SlDescriptor d{};
        d.moduleName = h.moduleName.c_str();
        d.word1 = h.word1;
        d.word2 = h.word2;
        // An empty object name becomes a null list, so checkDescriptor refuses it just as it
        // refuses a module without the list.
        d.supportedList = h.supportedObject.empty() ? nullptr : supportedList;
        d.supportedCount = h.supportedCount;
        d.dependsCount = h.dependsCount;
        for (int i = 0; i < 4; ++i) d.word7to10[i] = h.word7to10[i];
        d.notifyList = h.hasNotify ? &h.notify0 : nullptr;
        d.notifyCount = h.notifyCount;
        d.word13 = h.word13;
        checkDescriptor(d);
        entryName_ = h.moduleName + "_handler";
        levels_ = h.levels;
        host_ = std::move(host);
    } catch (const LoadError &e) {
        // LoadError derives from runtime_error, so it must be caught first; the other handler
        // would pass it on without the module's path.
        throw LoadError("module " + path_ + ": " + e.what());
    } catch (const std::runtime_error &e) {
        throw LoadError(e.what());
    }
}

void LoadedModule::loadInProcess() {
    const std::string &path = path_;
    // RTLD_NOW makes an unresolved function fail here rather than in the middle of a request;
    // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char *err = dlerror();
        throw LoadError("cannot load module " + path + ": " + (err ? err : "unknown error"));
    }
    try {
        const auto *id = static_cast<const SlDescriptor *>(dlsym(handle_, "_sl_id"));
        if (id == nullptr) throw LoadError("has no descriptor _sl_id");
        checkDescriptor(*id);
        entryName_ = std::string(id->moduleName) + "_handler";
        void *entry = dlsym(handle_, entryName_.c_str());
        if (entry == nullptr) {
            throw LoadError("lacks its entry point " + entryName_);
        }
        handler_ = reinterpret_cast<ModuleHandler>(entry);
        // The table is optional. A null entry becomes empty text instead of being skipped, so that
        // an index into levels_ stays the module's level number.
        if (const auto *table = static_cast<const char *const *>(dlsym(handle_, "log_level"))) {
            for (size_t i = 0; i < size_t{SL_LEVEL_COUNT}; ++i) levels_.emplace_back(table[i] ? table[i] : "");
        }
        host_ = std::make_unique<modulehost::InProcessHost>(handler_);
    } catch (const LoadError &e) {
        // An exception leaving the constructor means the destructor never runs, so the library has
        // to be closed here.
        dlclose(handle_);
        handle_ = nullptr;
        throw LoadError("module " + path + ": " + e.what());
    }
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace slhost
