// module-shim MODULE [--stall-ms N]
//
// Runs a service module for a host-side framework that cannot load it itself
// (a target build under qemu): loads it with dlopen as the framework does,
// reads each request from fd 3, builds the framework's records in its own
// memory, calls the entry point and writes the outcome to fd 4
// (shim_frame.h). The module's getLogSetting and getFromDb calls go back over
// the same pipe. The module's standard output and error during a request are
// captured and sent with the reply; what the module starts inherits the
// shim's own 0, 1 and 2.
//
// Exit 0 when the pipe closes between requests; 2 with a message on standard
// error for a malformed frame, a pipe closed mid-frame or a stalled read;
// 1 when the module cannot be loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "architecture.h"
#include "shim_frame.h"
#include "syslogng.h"

namespace {

using Handler = int32_t (*)(const SlCallTable *, SlRequest *);

// One frame in, one frame out: requests are served one at a time, and the
// module's callbacks run while the request's records are already built.
uint8_t g_in[shimframe::kFrameBytes];
uint8_t g_out[shimframe::kFrameBytes];
int g_stallMs = 10000;

bool g_dying = false;

// Ends the shim: the reason on standard error and, where the pipe still
// takes it, as a failure frame.
[[noreturn]] __attribute__((format(printf, 2, 3))) void die(int code, const char *fmt, ...) {
    char text[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    dprintf(2, "module-shim: %s\n", text);
    if (!g_dying) {
        g_dying = true;
        static uint8_t frame[2 * sizeof text];
        shimframe::Writer w(frame, shimframe::kFailure);
        w.text(text);
        const size_t n = w.finish();
        if (n != 0) (void)shimframe::writeAll(shimframe::kShimOut, frame, n);
    }
    _exit(code);
}

void sendFrame(shimframe::Writer &w) {
    const size_t n = w.finish();
    if (n == 0) die(2, "an outgoing frame is longer than the 1 MiB limit");
    const char *fault = shimframe::writeAll(shimframe::kShimOut, g_out, n);
    if (fault != nullptr) die(2, "%s", fault);
}

// The next frame, which must be of the kind wanted; firstWaitMs -1 waits for
// a request without limit. False when the pipe closed cleanly at a frame's start.
bool receive(uint8_t wanted, int firstWaitMs, uint32_t *length) {
    uint8_t kind = 0;
    bool closed = false;
    const char *fault =
        shimframe::readFrame(shimframe::kShimIn, g_in, firstWaitMs, g_stallMs, &kind, length, &closed);
    if (closed && wanted == shimframe::kRequest) return false;
    if (fault != nullptr) die(2, "%s", fault);
    if (kind != wanted) die(2, "frame of kind %u where kind %u was due", kind, wanted);
    return true;
}

[[noreturn]] void malformed(const char *what) { die(2, "malformed %s frame", what); }

// A callback's question to the host, and the payload of its answer, which
// must be of kind answer and come within the stall limit.
shimframe::Reader ask(shimframe::Writer &question, uint8_t answer) {
    sendFrame(question);
    uint32_t length = 0;
    if (!receive(answer, g_stallMs, &length)) die(2, "pipe closed");
    return shimframe::Reader(g_in + shimframe::kHeaderBytes, length);
}

uint32_t getLogSetting(uint16_t serviceId) {
    shimframe::Writer w(g_out, shimframe::kLogAsk);
    w.u32(serviceId);
    shimframe::Reader r = ask(w, shimframe::kLogAnswer);
    const uint32_t value = r.u32();
    if (!r.done()) malformed("log-setting answer");
    return value;
}

uint16_t g_serviceId = 0;

int32_t getFromDb(ObjRecord *head, void *workArea, const char *path, uint32_t flags, uint32_t reserved) {
    (void)workArea;
    (void)reserved;
    shimframe::Writer w(g_out, shimframe::kDbAsk);
    w.text(path != nullptr ? path : "");
    w.u32(flags);
    shimframe::Reader r = ask(w, shimframe::kDbAnswer);
    const int32_t result = r.i32();
    bool noMemory = false;
    if (head == nullptr) {
        // Nowhere to put a list: the answer's list is read and dropped.
        ObjRecord scratch;
        memset(&scratch, 0, sizeof scratch);
        scratch.link.next = scratch.link.prev = &scratch.link;
        if (!shimframe::readObjList(r, &scratch, g_serviceId, &noMemory) && !noMemory) malformed("database answer");
        help_delObj(&scratch, HELP_LIST_KIND, HELP_DEL_EMPTY);
    } else if (!shimframe::readObjList(r, head, g_serviceId, &noMemory) && !noMemory) {
        malformed("database answer");
    }
    if (!r.done() && !noMemory) malformed("database answer");
    return noMemory ? -1 : result;
}

const SlCallTable g_table = {{nullptr, nullptr, nullptr, nullptr}, &getLogSetting, &getFromDb};

// The framework's list head (HELP_CREATE_OBJ).
ObjRecord *makeHead() {
    auto *head = static_cast<ObjRecord *>(
        help_calloc(1, sizeof(ObjRecord), HELP_OBJLIST_FILE, HELP_OBJLIST_CREATE_LINE));
    if (head == nullptr) die(2, "out of memory for a list head");
    head->link.next = head->link.prev = &head->link;
    return head;
}

// A notification's parameters: a head record and members in one block that
// never moves, linked through their link fields.
ParamRecord *readParams(shimframe::Reader &r) {
    const uint32_t count = r.u32();
    if (!r.ok() || count > shimframe::kMaxPayload / 12) malformed("request");
    auto *records = static_cast<ParamRecord *>(calloc(count + 1, sizeof(ParamRecord)));
    if (records == nullptr) die(2, "out of memory for %u parameters", count);
    HelpLink *last = &records[0].link;
    for (uint32_t i = 1; i <= count; ++i) {
        ParamRecord &p = records[i];
        if (!r.text(p.name, sizeof p.name) || !r.text(p.value, sizeof p.value)) malformed("request");
        const uint32_t id = r.u32();
        if (!r.ok() || id > 0xFFFFu) malformed("request");
        p.paramId = static_cast<uint16_t>(id);
        last->next = &p.link;
        p.link.prev = last;
        last = &p.link;
    }
    last->next = &records[0].link;
    records[0].link.prev = last;
    return records;
}

// The module's stdio streams go to memory for the length of a call.
struct Capture {
    char *outText = nullptr;
    size_t outLen = 0;
    char *errText = nullptr;
    size_t errLen = 0;
    FILE *savedOut = nullptr;
    FILE *savedErr = nullptr;
    FILE *out = nullptr;
    FILE *err = nullptr;

    void begin() {
        fflush(stdout);
        fflush(stderr);
        out = open_memstream(&outText, &outLen);
        err = open_memstream(&errText, &errLen);
        if (out == nullptr || err == nullptr) die(2, "cannot capture the module's output");
        savedOut = stdout;
        savedErr = stderr;
        stdout = out;
        stderr = err;
    }
    void end() {
        stdout = savedOut;
        stderr = savedErr;
        fclose(out);
        fclose(err);
    }
    void release() {
        free(outText);
        free(errText);
    }
};

void serve(Handler handler) {
    for (;;) {
        uint32_t length = 0;
        if (!receive(shimframe::kRequest, -1, &length)) return;
        shimframe::Reader r(g_in + shimframe::kHeaderBytes, length);
        SlRequest request;
        memset(&request, 0, sizeof request);
        const uint32_t serviceId = r.u32();
        request.opFlags = r.u32();
        request.notifyId = r.u32();
        request.status = r.i32();
        if (!r.ok() || serviceId > 0xFFFFu) malformed("request");
        request.serviceId = static_cast<uint16_t>(serviceId);
        g_serviceId = request.serviceId;
        const uint32_t hasObjects = r.u32();
        if (hasObjects != 0) {
            request.objList = makeHead();
            bool noMemory = false;
            if (!shimframe::readObjList(r, request.objList, request.serviceId, &noMemory)) {
                if (noMemory) die(2, "out of memory for the request's objects");
                malformed("request");
            }
        }
        const uint32_t hasParams = r.u32();
        ParamRecord *params = hasParams != 0 ? readParams(r) : nullptr;
        request.paramList = params;
        if (!r.done()) malformed("request");

        Capture capture;
        capture.begin();
        handler(&g_table, &request);
        capture.end();

        shimframe::Writer w(g_out, shimframe::kReply);
        w.i32(request.status);
        w.u32(request.objList != nullptr ? 1 : 0);
        if (request.objList != nullptr) shimframe::writeObjList(w, request.objList);
        w.text(capture.outText, capture.outLen < shimframe::kMaxOutput ? capture.outLen : shimframe::kMaxOutput);
        w.text(capture.errText, capture.errLen < shimframe::kMaxOutput ? capture.errLen : shimframe::kMaxOutput);
        capture.release();
        sendFrame(w);
        if (request.objList != nullptr) help_delObj(request.objList, HELP_LIST_KIND, HELP_DEL_ALL);
        free(params);
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--stall-ms") == 0)) {
        dprintf(2, "usage: module-shim MODULE [--stall-ms N]  (requests on fd 3, answers on fd 4)\n");
        return 2;
    }
    if (argc == 4) {
        char *end = nullptr;
        const long ms = strtol(argv[3], &end, 10);
        if (*end != '\0' || ms < 1 || ms > 3600000) die(2, "--stall-ms takes 1 to 3600000");
        g_stallMs = static_cast<int>(ms);
    }
    // The pipe is the shim's alone: what the module starts must not hold it open.
    const int pipeFds[] = {shimframe::kShimIn, shimframe::kShimOut};
    for (int fd : pipeFds) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) die(2, "fd %d is not open (the pipe to slhost)", fd);
    }
    signal(SIGPIPE, SIG_IGN);

    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) die(1, "cannot load module %s: %s", argv[1], dlerror());
    const auto *id = static_cast<const SlDescriptor *>(dlsym(module, "_sl_id"));
    if (id == nullptr) die(1, "module %s has no descriptor _sl_id", argv[1]);
    if (id->moduleName == nullptr) die(1, "module %s: descriptor _sl_id has no module name", argv[1]);
    char entry[300];
    snprintf(entry, sizeof entry, "%s_handler", id->moduleName);
    void *handler = dlsym(module, entry);
    if (handler == nullptr) die(1, "module %s lacks its entry point %s", argv[1], entry);

    // The descriptor as the module holds it, for the host to check.
    shimframe::Writer w(g_out, shimframe::kHello);
    w.text(modulehost::hostArchitecture());
    w.text(id->moduleName);
    const uint32_t words[] = {id->word1,         id->word2,         id->supportedCount, id->dependsCount,
                              id->word7to10[0], id->word7to10[1], id->word7to10[2],    id->word7to10[3],
                              id->notifyCount,   id->word13};
    for (uint32_t v : words) w.u32(v);
    const char *supportedObject =
        id->supportedList != nullptr && id->supportedList[0] != nullptr ? id->supportedList[0] : "";
    w.text(supportedObject);
    w.u32(id->notifyList != nullptr ? 1 : 0);
    w.u32(id->notifyList != nullptr ? id->notifyList[0] : 0);
    // Its level keywords, which the host's page offers.
    const auto *levels = static_cast<const char *const *>(dlsym(module, "log_level"));
    constexpr uint32_t kLevels = SL_LEVEL_COUNT;
    w.u32(levels != nullptr ? kLevels : 0);
    for (uint32_t i = 0; levels != nullptr && i < kLevels; ++i) w.text(levels[i] != nullptr ? levels[i] : "");
    sendFrame(w);

    Handler entryPoint;
    memcpy(&entryPoint, &handler, sizeof entryPoint);
    serve(entryPoint);
    return 0;
}
