/*
 * Reads an ELF header to decide how a module can be run, then starts a shim process for it and
 * carries calls over a socket pair. The facts from the header pick the shim and the emulator; the
 * constructor forks, execs and takes the greeting, and only then can requests be sent. A request
 * goes out as one frame, after which the host answers the module's callback questions until the
 * reply arrives. One input and one output buffer serve every frame, so a payload lasts only until
 * the next read. Any protocol fault ends the child and is remembered, so later calls throw the
 * same reason.
 */
#include "module_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "shim_frame.h"

namespace modulehost {

namespace {

constexpr uint16_t kEmMips = 8;
constexpr uint16_t kEmX86_64 = 62;
constexpr uint16_t kEm386 = 3;
constexpr uint16_t kEmAarch64 = 183;

// How long the shim may take to load the module (qemu starts in well under a second).
constexpr int kHelloWaitMs = 30000;
// How long the shim may take to end once its pipe closes.
constexpr int kEndWaitMs = 5000;

// The spellings must match those in hostArchitecture(), since readElf compares whole strings. An
// unlisted number stays readable in error messages: 40 gives "machine 40".
std::string machineName(uint16_t machine) {
    switch (machine) {
        case kEmMips: return "MIPS";
        case kEmX86_64: return "x86-64";
        case kEm386: return "x86";
        case kEmAarch64: return "AArch64";
        default: return "machine " + std::to_string(machine);
    }
}

// Word order and spacing also have to match hostArchitecture(): true, false and "x86-64" give
// "64-bit little-endian x86-64".
std::string words(bool bits64, bool bigEndian, const std::string &machine) {
    return std::string(bits64 ? "64-bit" : "32-bit") + (bigEndian ? " big-endian " : " little-endian ") + machine;
}

}  // namespace

ElfFacts readElf(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) throw std::runtime_error("cannot load module " + path + ": " + strerror(errno));
    unsigned char h[20] = {};
    if (!in.read(reinterpret_cast<char *>(h), sizeof h)) {
        throw std::runtime_error("cannot load module " + path + ": too short for an ELF header");
    }
    // Byte 4 is the class (1 for 32-bit, 2 for 64-bit) and byte 5 the byte order (1 little, 2
    // big). Other values are refused here, so the two tests for 2 below leave no third case.
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F' || (h[4] != 1 && h[4] != 2) ||
        (h[5] != 1 && h[5] != 2)) {
        throw std::runtime_error("module " + path + " is not an ELF file");
    }
    const bool bits64 = h[4] == 2;
    const bool big = h[5] == 2;
    // The machine field is stored in the file's own byte order: bytes 00 08 in a big-endian file
    // and 08 00 in a little-endian one both give 8, MIPS.
    const uint16_t machine = big ? static_cast<uint16_t>((h[18] << 8) | h[19]) : static_cast<uint16_t>(h[18] | (h[19] << 8));
    ElfFacts facts;
    facts.architecture = words(bits64, big, machineName(machine));
    facts.mips32be = machine == kEmMips && !bits64 && big;
    // Where hostArchitecture() returns "unknown" this matches no module, as words() never produces
    // that string.
    facts.host = facts.architecture == hostArchitecture();
    return facts;
}

ShimOptions shimFor(const std::string &modulePath, const ElfFacts &elf, const std::string &shimOverride) {
    ShimOptions o;
    if (!shimOverride.empty()) {
        o.shim = shimOverride;
    } else {
        const size_t slash = modulePath.rfind('/');
        // "lib/a.so" gives "lib/module-shim" and "a.so" gives "./module-shim". The result always
        // holds a slash, so execvp runs that very file instead of searching PATH.
        o.shim = (slash == std::string::npos ? std::string(".") : modulePath.substr(0, slash)) + "/module-shim";
    }
    if (access(o.shim.c_str(), X_OK) != 0) {
        throw std::runtime_error("no module shim " + o.shim + " for the " + elf.architecture + " module " +
                                 modulePath + " (a build of that architecture makes it beside the module)");
    }
    // Tested before the host match, so a 32-bit big-endian MIPS module gets the emulator whatever
    // the host is. For a native module the emulator stays empty and the shim itself becomes
    // args[0].
    if (elf.mips32be) {
        o.emulator = {"qemu-mips-static", "-L", "/usr/mips-linux-gnu"};
    } else if (!elf.host) {
        throw std::runtime_error("module " + modulePath + " is for " + elf.architecture +
                                 ", which runs neither here nor under the MIPS emulator");
    }
    return o;
}

ShimHost::ShimHost(const std::string &modulePath, const ShimOptions &options)
    : modulePath_(modulePath), options_(options), in_(shimframe::kFrameBytes), out_(shimframe::kFrameBytes) {
    int pair[2];
    // Close-on-exec keeps the host's end out of the shim; a shim holding its own peer open would
    // never see the pipe close.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        throw ShimError(std::string("socketpair: ") + strerror(errno));
    }
    slsys::Fd ours(pair[0]);
    slsys::Fd theirs(pair[1]);
    std::vector<std::string> argv = options.emulator;
    argv.push_back(options.shim);
    argv.push_back(modulePath);
    argv.push_back("--stall-ms");
    argv.push_back(std::to_string(options.stallMs));
    std::vector<char *> args;
    // The pointers borrow the strings' storage, so they are taken only after the last push_back to
    // argv, which could move it. All of this is built before the fork, leaving the child little to
    // do before exec.
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        throw ShimError(std::string("fork: ") + strerror(errno));
    }
    if (pid == 0) {
        // Out of the way of 3 and 4 first, then onto them (dup2 clears
        // close-on-exec on the copies; the high one goes with the exec).
        const int high = fcntl(theirs.get(), F_DUPFD_CLOEXEC, 10);
        if (high < 0 || dup2(high, shimframe::kShimIn) < 0 || dup2(high, shimframe::kShimOut) < 0) _exit(126);
        execvp(args[0], args.data());
        dprintf(2, "module-shim: cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    // With the parent's copy gone, the shim's exit shows up as end of file on the host's side.
    theirs.reset();
    // Set before the first read: the destructor does not run when a constructor throws, so
    // broken() must already have the pid and socket to clean up.
    pid_ = pid;
    shim_ = std::move(ours);

    uint32_t length = 0;
    const uint8_t kind = readFrame(&length, kHelloWaitMs);
    shimframe::Reader r(in_.data() + shimframe::kHeaderBytes, length);
    const char *s = nullptr;
    size_t n = 0;
    if (kind == shimframe::kFailure) {
        if (!r.view(&s, &n)) broken("malformed failure frame");
        broken(std::string(s, n));
    }
    if (kind != shimframe::kHello) broken("frame of kind " + std::to_string(kind) + " where the greeting was due");
    // A failed read leaves the target as it was and sticks in the reader, so the single done()
    // check at the end covers all the fields.
    auto text = [&](std::string *into) {
        if (r.view(&s, &n)) into->assign(s, n);
    };
    text(&hello_.architecture);
    text(&hello_.moduleName);
    // The order is the wire order and must stay that of the words array the shim writes.
    uint32_t *fields[] = {&hello_.word1,         &hello_.word2,         &hello_.supportedCount, &hello_.dependsCount,
                          &hello_.word7to10[0], &hello_.word7to10[1], &hello_.word7to10[2],    &hello_.word7to10[3],
                          &hello_.notifyCount,   &hello_.word13};
    for (uint32_t *f : fields) *f = r.u32();
    text(&hello_.supportedObject);
    hello_.hasNotify = r.u32() != 0;
    hello_.notify0 = r.u32();
    const uint32_t levels = r.u32();
    // The bound keeps a bad count from growing the vector; texts left unread after 64 make done()
    // fail.
    for (uint32_t i = 0; r.ok() && i < levels && i < 64; ++i) {
        std::string level;
        text(&level);
        hello_.levels.push_back(level);
    }
    if (!r.done()) broken("malformed greeting frame");
}

ShimHost::~ShimHost() { end(); }

// Safe to repeat: pid_ becomes -1 once the child is dealt with, so the destructor does nothing
// more after broken().
void ShimHost::end() {
    shim_.reset();
    if (pid_ <= 0) return;
    // The closed pipe ends the shim; one that does not end is killed.
    const long long until = shimframe::nowMs() + kEndWaitMs;
    for (;;) {
        const pid_t got = waitpid(pid_, nullptr, WNOHANG);
        if (got != 0) break;  // ended, or reaped by whoever reaps the process's children
        if (shimframe::nowMs() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
}

void ShimHost::broken(const std::string &why) {
    brokenWhy_ = "module shim for " + modulePath_ + ": " + why;
    // A result of 0 means the child still runs, and killing it now spares end() its wait of up to
    // 5 seconds.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) kill(pid_, SIGKILL);
    end();
    throw ShimError(brokenWhy_);
}

uint8_t ShimHost::readFrame(uint32_t *length, int firstWaitMs) {
    uint8_t kind = 0;
    bool closed = false;
    const char *fault =
        shimframe::readFrame(shim_.get(), in_.data(), firstWaitMs, options_.stallMs, &kind, length, &closed);
    // closed is set only when the pipe ended before a frame's first byte; an end inside a frame
    // keeps the fault's own text.
    if (fault != nullptr) broken(closed ? "the shim ended (its message is on standard error)" : fault);
    return kind;
}

void ShimHost::sendFrame(size_t length) {
    // finish() returns 0 only on overflow, as even an empty payload makes an 8-byte frame.
    if (length == 0) broken("an outgoing frame is longer than the 1 MiB limit");
    const char *fault = shimframe::writeAll(shim_.get(), out_.data(), length);
    if (fault != nullptr) broken(fault);
}

void ShimHost::call(const SlCallTable *table, SlRequest *request) {
    if (!brokenWhy_.empty()) throw ShimError(brokenWhy_);
    {
        shimframe::Writer w(out_.data(), shimframe::kRequest);
        w.u32(request->serviceId);
        w.u32(request->opFlags);
        w.u32(request->notifyId);
        w.i32(request->status);
        // The flag tells a null list from an empty one, which is sent as 1 followed by a list with
        // count 0.
        w.u32(request->objList != nullptr ? 1 : 0);
        if (request->objList != nullptr) shimframe::writeObjList(w, request->objList);
        w.u32(request->paramList != nullptr ? 1 : 0);
        if (request->paramList != nullptr) shimframe::writeParamList(w, request->paramList);
        sendFrame(w.finish());
    }
    for (;;) {
        uint32_t length = 0;
        // The limit applies to each wait, not to the whole call: every question from the module
        // starts it afresh.
        const uint8_t kind = readFrame(&length, options_.stallMs);
        shimframe::Reader r(in_.data() + shimframe::kHeaderBytes, length);
        if (kind == shimframe::kLogAsk) {
            const uint32_t serviceId = r.u32();
            if (!r.done()) broken("malformed log-setting question");
            shimframe::Writer w(out_.data(), shimframe::kLogAnswer);
            w.u32(table->getLogSetting != nullptr ? table->getLogSetting(static_cast<uint16_t>(serviceId)) : 0);
            sendFrame(w.finish());
        } else if (kind == shimframe::kDbAsk) {
            char path[sizeof(ObjRecord::name)];
            if (!r.text(path, sizeof path)) broken("malformed database question");
            const uint32_t flags = r.u32();
            if (!r.done()) broken("malformed database question");
            // The framework's side of the call, on the caller's own records.
            auto *head = static_cast<ObjRecord *>(
                help_calloc(1, sizeof(ObjRecord), HELP_OBJLIST_FILE, HELP_OBJLIST_CREATE_LINE));
            if (head == nullptr) broken("out of memory");
            // An empty list is a head linked to itself; writeObjList walks until it is back at the
            // head.
            head->link.next = head->link.prev = &head->link;
            unsigned char workArea[SL_DB_WORK_AREA_BYTES] = {};
            const int32_t result = table->getFromDb(head, workArea, path, flags, 0);
            shimframe::Writer w(out_.data(), shimframe::kDbAnswer);
            w.i32(result);
            shimframe::writeObjList(w, head);
            // The records are already copied into out_, so the list is released before sendFrame,
            // which may throw.
            help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL);
            sendFrame(w.finish());
        } else if (kind == shimframe::kReply) {
            const int32_t status = r.i32();
            const uint32_t hasObjects = r.u32();
            // The shim builds a list only when the request had one, so a mismatch is a fault,
            // caught before the caller's list is touched.
            if (!r.ok() || (hasObjects != 0) != (request->objList != nullptr)) broken("malformed reply");
            if (request->objList != nullptr) {
                // The list as the module left it: the caller's records replaced.
                help_delObj(request->objList, HELP_LIST_KIND, HELP_DEL_EMPTY);
                bool noMemory = false;
                if (!shimframe::readObjList(r, request->objList, request->serviceId, &noMemory)) {
                    broken(noMemory ? "out of memory" : "malformed reply");
                }
            }
            const char *outText = nullptr;
            const char *errText = nullptr;
            size_t outLen = 0;
            size_t errLen = 0;
            if (!r.view(&outText, &outLen) || !r.view(&errText, &errLen) || !r.done()) broken("malformed reply");
            // Status and output are passed on only once the whole reply has parsed. Both texts
            // still lie in in_ and are written out before another frame can overwrite them.
            request->status = status;
            if (outLen > 0) {
                fwrite(outText, 1, outLen, stdout);
                fflush(stdout);
            }
            if (errLen > 0) {
                fwrite(errText, 1, errLen, stderr);
                fflush(stderr);
            }
            return;
        } else if (kind == shimframe::kFailure) {
            const char *s = nullptr;
            size_t n = 0;
            broken(r.view(&s, &n) ? std::string(s, n) : "malformed failure frame");
        } else {
            // Reached by a second greeting, or by a kind that only the host sends.
            broken("frame of kind " + std::to_string(kind) + " during a request");
        }
    }
}

}  // namespace modulehost
