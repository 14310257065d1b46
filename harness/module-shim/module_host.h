// How a host program calls a service module: in its own process when the
// module is built for the host, else through the module shim (a program of
// the module's architecture, under an emulator) over one pipe. Either way
// the caller hands over its call table and its request, and afterwards the
// request holds the module's status and its object list as the module left
// it, and the module's output has gone to the caller's stdout and stderr.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "architecture.h"
#include "help_objlist.h"
#include "posix.h"

namespace modulehost {

// The shim failed (a fault in a frame, a stall, the shim gone): the module
// can no longer be reached.
class ShimError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What an ELF header says about the file.
struct ElfFacts {
    std::string architecture;  // "32-bit big-endian MIPS", "64-bit little-endian x86-64", ...
    bool host = false;         // this program's own architecture: loadable in process
    bool mips32be = false;     // the gateway's
};

// Throws std::runtime_error for a file that cannot be read or is no ELF.
ElfFacts readElf(const std::string &path);

using Handler = int32_t (*)(const SlCallTable *, SlRequest *);

class ModuleHost {
public:
    virtual ~ModuleHost() = default;
    virtual void call(const SlCallTable *table, SlRequest *request) = 0;
    // The architecture the module runs on.
    virtual std::string architecture() const = 0;
};

class InProcessHost : public ModuleHost {
public:
    explicit InProcessHost(Handler handler) : handler_(handler) {}
    void call(const SlCallTable *table, SlRequest *request) override { handler_(table, request); }
    std::string architecture() const override { return hostArchitecture(); }

private:
    Handler handler_;
};

// The descriptor as the shim read it from the module.
struct Hello {
    std::string architecture;
    std::string moduleName;
    uint32_t word1 = 0, word2 = 0, supportedCount = 0, dependsCount = 0;
    uint32_t word7to10[4] = {0, 0, 0, 0};
    uint32_t notifyCount = 0, word13 = 0;
    std::string supportedObject;
    bool hasNotify = false;
    uint32_t notify0 = 0;
    std::vector<std::string> levels;  // the exported log_level table, if any
};

struct ShimOptions {
    std::string shim;                    // the shim program, of the module's architecture
    std::vector<std::string> emulator;   // what runs it: empty for a native shim
    // No read from the shim waits longer; the module's own work under qemu
    // is far shorter.
    int stallMs = 60000;
};

// The shim beside the module (module-shim in its directory) and the emulator
// for the module's architecture. Throws std::runtime_error when there is none.
ShimOptions shimFor(const std::string &modulePath, const ElfFacts &elf, const std::string &shimOverride = "");

class ShimHost : public ModuleHost {
public:
    // Starts the shim and waits for it to have loaded the module. Throws
    // ShimError with the shim's own words when it cannot.
    ShimHost(const std::string &modulePath, const ShimOptions &options);
    ~ShimHost() override;
    ShimHost(const ShimHost &) = delete;
    ShimHost &operator=(const ShimHost &) = delete;

    const Hello &hello() const { return hello_; }
    std::string architecture() const override { return hello_.architecture; }
    pid_t pid() const { return pid_; }
    // Throws ShimError; after one, every call throws.
    void call(const SlCallTable *table, SlRequest *request) override;

private:
    uint8_t readFrame(uint32_t *length, int firstWaitMs);
    void sendFrame(size_t length);
    [[noreturn]] void broken(const std::string &why);
    void end();

    std::string modulePath_;
    ShimOptions options_;
    pid_t pid_ = -1;
    slsys::Fd shim_;  // the socket to the shim and from it
    std::string brokenWhy_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_;
    Hello hello_;
};

}  // namespace modulehost
