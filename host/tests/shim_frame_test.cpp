// The module shim's framing: every fault in what reaches it ends it with a
// clear message and never a hang; a good request goes there and back with
// its lists intact. Runs the shim of this build, or with SL_TARGET_BUILD set
// the target build's under qemu.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_host.h"
#include "request_lists.h"
#include "posix.h"
#include "scratch_dir.h"
#include "shim_frame.h"

namespace {

// Feeds raw bytes to the shim program over a socket pair and checks how it ends, then uses the
// host-side class against the real shim and against shell scripts that pose as one. runShim starts
// the program, sends one input and collects its answer, its error output and its exit status under
// a deadline. The parameterised cases build broken frames from the small helpers. The remaining
// tests send a whole request through ShimHost twice, and check that a misbehaving shim turns into
// a ShimError soon enough.
struct ShimUnderTest {
    std::string module;
    modulehost::ShimOptions options;
    std::string architecture;
};

ShimUnderTest shimUnderTest() {
    ShimUnderTest s;
    // Unset and empty mean the same: test this build's own module.
    const char *target = getenv("SL_TARGET_BUILD");
    if (target != nullptr && *target != '\0') {
        s.module = std::string(target) + "/libsyslogng.so";
        s.architecture = "32-bit big-endian MIPS";
    } else {
        s.module = SLHOST_TEST_BUILT_MODULE;
        s.architecture = modulehost::hostArchitecture();
    }
    const modulehost::ElfFacts elf = modulehost::readElf(s.module);
    // Compares the architecture expected from the choice above with the one in the module's ELF
    // header, so a run cannot pass against the wrong build unnoticed.
    EXPECT_EQ(elf.architecture, s.architecture) << s.module;
    // The native shim runs the host module too: the same program for both.
    s.options = modulehost::shimFor(s.module, elf);
    return s;
}

// One run of the shim: bytes in, its answer, exit status and standard error.
struct ShimRun {
    std::string fromShim;
    std::string stderrText;
    // Exit code, or 128 plus the signal that ended it; a shim killed after the deadline gives 137.
    int status = -1;
    // Set when either stream was still open at the deadline.
    bool hung = false;
};

// 20 seconds, far above the 400 ms stall limit handed to the shim, so a slow emulator does not
// count as a hang.
constexpr int kGiveUpMs = 20000;

ShimRun runShim(const std::string &input, bool closeAfter, int stallMs = 400) {
    const ShimUnderTest s = shimUnderTest();
    int pair[2] = {-1, -1};
    // One two-way socket stands in for both of the shim's pipes. Close-on-exec keeps the original
    // descriptors out of the shim; the copies made by dup2 do not carry that flag.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    slsys::Fd sv[2] = {slsys::Fd(pair[0]), slsys::Fd(pair[1])};
    slsys::Pipe err;
    EXPECT_TRUE(slsys::makePipe(&err));
    // The emulator's words come first if there are any, and the shim's path then becomes an
    // argument to it.
    std::vector<std::string> argv = s.options.emulator;
    argv.insert(argv.end(), {s.options.shim, s.module, "--stall-ms", std::to_string(stallMs)});
    std::vector<char *> args;
    // The pointers refer into argv's strings, so argv must not change from here to the exec.
    for (std::string &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Moves the socket to 10 or above first. If it already were descriptor 3 or 4, dup2 onto
        // the same number would do nothing and leave close-on-exec set, and the shim would start
        // without it.
        const int high = fcntl(sv[1].get(), F_DUPFD, 10);
        dup2(high, 3);
        dup2(high, 4);
        dup2(err.write.get(), 2);
        // execvp looks a bare emulator name up on PATH.
        execvp(args[0], args.data());
        _exit(127);
    }
    // With these copies left open in the parent, the reads below would not see end of file when
    // the shim ends.
    sv[1].reset();
    err.write.reset();
    ShimRun run;
    (void)!write(sv[0].get(), input.data(), input.size());
    // Closes only the sending direction: the shim reads end of file, while its answer can still
    // come back.
    if (closeAfter) shutdown(sv[0].get(), SHUT_WR);
    const long long until = shimframe::nowMs() + kGiveUpMs;
    bool shimOpen = true;
    bool errOpen = true;
    while ((shimOpen || errOpen) && shimframe::nowMs() < until) {
        // poll skips an entry whose descriptor is -1, so a closed stream no longer wakes the loop.
        // The 100 ms timeout lets the loop look at the deadline even when nothing arrives.
        pollfd fds[2] = {{shimOpen ? sv[0].get() : -1, POLLIN, 0}, {errOpen ? err.read.get() : -1, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0) continue;
        char buf[4096];
        // Any event leads to a read, hang-up included: data still waiting is taken first, and 0 or
        // an error then marks the stream as closed.
        if (fds[0].revents != 0) {
            const ssize_t n = read(sv[0].get(), buf, sizeof buf);
            if (n <= 0) shimOpen = false;
            else run.fromShim.append(buf, static_cast<size_t>(n));
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(err.read.get(), buf, sizeof buf);
            if (n <= 0) errOpen = false;
            else run.stderrText.append(buf, static_cast<size_t>(n));
        }
    }
    if (shimOpen || errOpen) {
        run.hung = true;
        // Needed before the waitpid below, which would otherwise block on a shim that does not
        // end.
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Eight bytes: two magic bytes, version, kind and a four-byte length. The length is taken as given
// and not from a payload, so that cases can announce more or less than they send.
std::string header(uint8_t version, uint8_t kind, uint32_t length) {
    uint8_t h[shimframe::kHeaderBytes] = {shimframe::kMagic0, shimframe::kMagic1, version, kind};
    shimframe::putU32(h + 4, length);
    return std::string(reinterpret_cast<const char *>(h), sizeof h);
}

std::string be32(uint32_t v) {
    uint8_t b[4];
    shimframe::putU32(b, v);
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    return std::string(reinterpret_cast<const char *>(b), 4);
}

struct BadInput {
    const char *name;
    std::string bytes;
    bool closeAfter;  // else the pipe stays open: the shim must give up by itself
    const char *message;
};

// GoogleTest calls this to print a parameter; without it a failure would dump the raw bytes of the
// struct.
void PrintTo(const BadInput &b, std::ostream *os) { *os << b.name; }

class ShimFrameFault : public ::testing::TestWithParam<BadInput> {};

TEST_P(ShimFrameFault, EndsTheShimWithAClearMessage) {
    const BadInput &c = GetParam();
    const ShimRun run = runShim(c.bytes, c.closeAfter);
    ASSERT_FALSE(run.hung) << "the shim did not end; stderr: " << run.stderrText;
    // 2 is the exit status for a framing fault, as opposed to 0 when the pipe closes between
    // frames.
    EXPECT_EQ(run.status, 2) << run.stderrText;
    EXPECT_NE(run.stderrText.find(std::string("module-shim: ") + c.message), std::string::npos) << run.stderrText;
    // The greeting came before the fault, and the fault as a failure frame after it.
    EXPECT_NE(run.fromShim.find(c.message), std::string::npos);
}

// Six words of four bytes, 24 in all, which is the length the cases below announce. Cutting it to
// 8 bytes or adding a word to make 28 gives a sound frame with a malformed request inside.
const std::string kRequestPayload = be32(1) + be32(0) + be32(0) + be32(0) + be32(0) + be32(0);

// A request frame with one object of this name (no parameters) and no
// notification parameters.
std::string requestWithObject(const std::string &name) {
    // The announced length is the payload's real size, 48 bytes plus the name (348 for a name of
    // 300), so only the name can be what the shim refuses.
    const std::string payload = be32(1) + be32(0) + be32(0) + be32(0) + be32(1) + be32(0) + be32(1) +
                                be32(static_cast<uint32_t>(name.size())) + name + be32(0) + be32(0) + be32(0) + be32(0);
    return header(1, shimframe::kRequest, static_cast<uint32_t>(payload.size())) + payload;
}

// The truncated and stalled payload cases send the same bytes, 10 of the 24 announced. With the
// pipe closed the shim must report the close, with it open the stall. The oversized cases send a
// header only and stay open, so the length has to be refused before any payload is awaited. The
// name with a NUL gives its length of 19 explicitly (7 + 1 + 11), or the string would stop at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Frames, ShimFrameFault,
    ::testing::Values(
        BadInput{"garbage", "GET / HTTP/1.1\r\n\r\n", true, "not a frame: bad magic bytes"},
        BadInput{"garbage_left_open", "\x7f" "ELF\x01\x02\x01\x01", false, "not a frame: bad magic bytes"},
        BadInput{"other_version", header(2, shimframe::kRequest, 0), true, "frame version is not 1"},
        BadInput{"unknown_kind", header(1, 99, 0), true, "unknown frame kind"},
        BadInput{"oversized", header(1, shimframe::kRequest, shimframe::kMaxPayload + 1), false,
                 "frame longer than the 1 MiB limit"},
        BadInput{"oversized_huge", header(1, shimframe::kRequest, 0xFFFFFFFFu), false,
                 "frame longer than the 1 MiB limit"},
        BadInput{"truncated_header", header(1, shimframe::kRequest, 24).substr(0, 5), true,
                 "pipe closed in the middle of a frame"},
        BadInput{"truncated_payload", header(1, shimframe::kRequest, 24) + kRequestPayload.substr(0, 10), true,
                 "pipe closed in the middle of a frame"},
        BadInput{"stalled_header", header(1, shimframe::kRequest, 24).substr(0, 3), false,
                 "read stalled past its deadline"},
        BadInput{"stalled_payload", header(1, shimframe::kRequest, 24) + kRequestPayload.substr(0, 10), false,
                 "read stalled past its deadline"},
        BadInput{"short_request", header(1, shimframe::kRequest, 8) + kRequestPayload.substr(0, 8), true,
                 "malformed request frame"},
        BadInput{"request_with_trailing_bytes", header(1, shimframe::kRequest, 28) + kRequestPayload + be32(7), true,
                 "malformed request frame"},
        // An object whose name does not fit the record's 256 bytes, with
        // its NUL or without; one that holds a NUL.
        BadInput{"overlong_object_name", requestWithObject(std::string(300, 'a')), true, "malformed request frame"},
        BadInput{"object_name_of_the_records_size", requestWithObject(std::string(sizeof(ObjRecord::name), 'a')),
                 true, "malformed request frame"},
        BadInput{"object_name_with_a_nul", requestWithObject(std::string("Device.\0DeviceInfo.", 19)), true,
                 "malformed request frame"},
        BadInput{"reply_kind_from_host", header(1, shimframe::kReply, 0), true, "frame of kind 7 where kind 2 was due"}),
    [](const ::testing::TestParamInfo<BadInput> &i) { return std::string(i.param.name); });

TEST(ShimFrame, ClosedPipeBetweenRequestsEndsTheShimCleanly) {
    // No bytes at all and then end of file: the close falls on a frame boundary, so it is a normal
    // end and not a truncated frame.
    const ShimRun run = runShim("", true);
    ASSERT_FALSE(run.hung);
    EXPECT_EQ(run.status, 0) << run.stderrText;
    EXPECT_EQ(run.stderrText, "");
}

// What the fake framework answers, and what it saw.
uint32_t g_logAsks = 0;
uint32_t fakeLogSetting(uint16_t) {
    // The counter is a global because the call table takes a plain function pointer with no
    // context argument.
    ++g_logAsks;
    return 0;
}
int32_t noDb(ObjRecord *, void *, const char *, uint32_t, uint32_t) { return -1; }

TEST(ShimFrame, ARequestGoesThereAndBackWithItsLists) {
    const ShimUnderTest s = shimUnderTest();
    // The greeting has been taken by the time the constructor returns, so hello() can be read at
    // once.
    modulehost::ShimHost host(s.module, s.options);
    EXPECT_EQ(host.architecture(), s.architecture);
    EXPECT_EQ(host.hello().moduleName, "sl_syslogng");
    EXPECT_EQ(host.hello().supportedObject, "Device.DeviceInfo.VendorLogFile.");
    EXPECT_EQ(host.hello().notify0, 99u);

    // No operation's flag: the module answers -10 and touches nothing, the
    // list stays as it was and its log setting was asked for.
    help_requests::ObjectList list;
    // The long value is checked below by its length, 1023, which shows that it came back uncut.
    list.add("Device.DeviceInfo.VendorLogFile.3.", OBJ_OP_MODIFY,
             {{12, "Level", "err"}, {10, "RemoteHost", std::string(1023, '9')}}, 1);
    list.add("Device.DeviceInfo.VendorLogFile.4.", OBJ_OP_DEL, {}, 1);
    // A value other than zero, so that a field lost or cleared on the way would show.
    list.head()->errorCode = 0xFF20;
    SlCallTable table{};
    table.getLogSetting = &fakeLogSetting;
    table.getFromDb = &noDb;
    // The second round sends the list that came back from the first, and shows that one shim
    // serves more than one request.
    for (int round = 1; round <= 2; ++round) {
        SlRequest request{};
        request.serviceId = 1;
        request.opFlags = 0x40;
        request.objList = list.head();
        // A marker: the status found after the call must have come from the reply.
        request.status = 77;
        g_logAsks = 0;
        host.call(&table, &request);
        EXPECT_EQ(request.status, SL_ERR_UNSUPPORTED_OP);
        // The module runs in the shim's process, so this count shows that its question came back
        // to the function in this one, once for each request.
        EXPECT_EQ(g_logAsks, 1u);
        EXPECT_EQ(list.head()->errorCode, 0xFF20);
        std::vector<std::string> seen;
        // The list is circular with the head as its anchor: start at the link after the head and
        // stop on reaching it again. The parameters of each object are walked the same way.
        for (HelpLink *at = list.head()->link.next; at != &list.head()->link; at = at->next) {
            ObjRecord *obj = shimframe::recordOf<ObjRecord>(at);
            std::string line = std::string(obj->name) + " op " + std::to_string(obj->operation);
            for (HelpLink *p = obj->params.next; p != &obj->params; p = p->next) {
                ParamRecord *param = shimframe::recordOf<ParamRecord>(p);
                line += " " + std::to_string(param->paramId) + ":" + param->name + "=" +
                        std::to_string(strlen(param->value)) + "b";
            }
            seen.push_back(line);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"Device.DeviceInfo.VendorLogFile.3. op 4 12:Level=3b 10:RemoteHost=1023b",
                                                  "Device.DeviceInfo.VendorLogFile.4. op 2"}))
            << "round " << round;
    }
}

// A shim that breaks the framing from its side: the host gives up with the reason.
TEST(ShimFrame, TheHostGivesUpOnAShimThatBreaksTheFraming) {
    const std::string dir = slhosttest::scratchDir();
    // A shim that greets as this build's own does, then fails the request.
    const modulehost::ShimOptions real =
        modulehost::shimFor(SLHOST_TEST_BUILT_MODULE, modulehost::readElf(SLHOST_TEST_BUILT_MODULE));
    // Runs the real shim with /dev/null as its input, so that it greets and ends, and replays the
    // stored greeting on descriptor 4. Reading 8 bytes, one frame header, holds the script back
    // until the host has sent its request.
    const std::string greetLikeTheRealOne = "'" + real.shim + "' '" + SLHOST_TEST_BUILT_MODULE + "' 3</dev/null 4>'" +
                                            dir + "/hello'; cat '" + dir + "/hello' >&4; head -c 8 <&3 >/dev/null; ";
    // A failure frame: "SH", version 1, kind 8, its length, then its text.
    const std::string failure = "printf 'SH\\001\\010\\000\\000\\000\\027\\000\\000\\000\\023no such module here' >&4; ";
    // Each script becomes the body of a shell program that acts as the shim. "exec sleep 30" keeps
    // the pipe open, so the host has to give up by itself; without it the pipe closes as the
    // script ends. In the "abc" case the length is octal 020, so 16 bytes are announced and 3
    // sent.
    struct Case {
        std::string script;
        const char *message;
        bool onRequest;  // else at the greeting
    } cases[] = {
        {"printf 'garbage!' >&4; exec sleep 30", "not a frame: bad magic bytes", false},
        {"printf 'SH\\001\\001\\377\\377\\377\\377' >&4; exec sleep 30", "frame longer than the 1 MiB limit", false},
        {"printf 'SH\\001' >&4; exec sleep 30", "read stalled past its deadline", false},
        {"printf 'SH\\001\\001\\000\\000\\000\\020abc' >&4", "pipe closed in the middle of a frame", false},
        {"exit 3", "the shim ended", false},
        // Its failure frame, where the greeting or an answer is due: the
        // host's error is the shim's own words.
        {failure + "exec sleep 30", "no such module here", false},
        {greetLikeTheRealOne + failure + "exec sleep 30", "no such module here", true},
    };
    for (const Case &c : cases) {
        const std::string path = dir + "/fake-shim";
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f, "#!/bin/sh\n%s\n", c.script.c_str());
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        fclose(f);
        chmod(path.c_str(), 0700);
        modulehost::ShimOptions o;
        o.shim = path;
        o.stallMs = 300;
        const long long start = shimframe::nowMs();
        try {
            modulehost::ShimHost host(SLHOST_TEST_BUILT_MODULE, o);
            // Reaching this point means the greeting was accepted, which is right only for the
            // case that fails at the request.
            ASSERT_TRUE(c.onRequest) << c.script << ": the host took its greeting";
            SlCallTable table{};
            table.getLogSetting = &fakeLogSetting;
            table.getFromDb = &noDb;
            SlRequest request{};
            request.serviceId = 1;
            request.opFlags = 0x40;
            host.call(&table, &request);
            // Every case must throw, in the constructor or in the call; arriving here means that
            // the host accepted a broken answer.
            ADD_FAILURE() << c.script << ": the host took its answer";
        } catch (const modulehost::ShimError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.script << ": " << e.what();
        }
        // 10 seconds is well below the scripts' 30-second sleep, so a host that merely waited for
        // the script to end would fail here.
        EXPECT_LT(shimframe::nowMs() - start, 10000) << c.script;
    }
}

}  // namespace
