// Costs of the module's operations on files of N rules, through the entry
// point, against what the file system needs at least for the same result.
//
// Every case reports, per operation: its time without the framework's own
// (db_s: inside the scripted getFromDb and the library's help_delObj), the floor (floor_s:
// the same bytes written once, synced and renamed; a change also reads the
// file once), their ratio, the bytes read and written (rchar and wchar of
// /proc/self/io) and the fsync calls.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bulk_rules.h"
#include "fake_framework.h"
#include "files.h"
#include "kelto_double.h"
#include "log_capture.h"
#include "temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using sltest::FakeFramework;

// fsync calls, counted by standing in for libc's: the module is linked into
// this program, so its calls bind here first.
unsigned long g_fsyncs = 0;

// Time spent inside the framework: the data model's getFromDb, and the
// release of its records (help_delObj), which the module asks for after each
// load. A call's own pair of clock readings costs some time outside the
// interval it measures; that part, calibrated once, counts as the
// framework's too.
double g_dbSeconds = 0;
int g_inFramework = 0;  // a framework call made inside another is timed by it
SlGetFromDbFn g_realGetFromDb = nullptr;

double clockPairOutside() {
    constexpr int kPairs = 200000;
    double inside = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kPairs; ++i) {
        const auto a = Clock::now();
        inside += std::chrono::duration<double>(Clock::now() - a).count();
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    return total > inside ? (total - inside) / kPairs : 0;
}

template <typename Call>
auto frameworkCall(Call &&call) {
    static const double outside = clockPairOutside();
    if (g_inFramework != 0) return call();
    ++g_inFramework;
    const auto start = Clock::now();
    const auto result = call();
    g_dbSeconds += std::chrono::duration<double>(Clock::now() - start).count() + outside;
    --g_inFramework;
    return result;
}

int32_t timedGetFromDb(ObjRecord *head, void *work, const char *path, uint32_t flags, uint32_t reserved) {
    return frameworkCall([&] { return g_realGetFromDb(head, work, path, flags, reserved); });
}

struct Io {
    unsigned long long rchar = 0, wchar = 0;
};

Io readIo() {
    Io io;
    std::ifstream in("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") io.rchar = value;
        if (key == "wchar:") io.wchar = value;
    }
    return io;
}

using sltest::Files;
using sltest::Ports;
using sltest::fileDir;
using sltest::storedRule;

// Where the scratch roots go: SL_BENCH_DIR (scripts/bench.sh puts them on a
// tmpfs, so that the floors measure the file system's work, not the disk's),
// else the build tree.
std::string scratchBase() {
    const char *dir = getenv("SL_BENCH_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : SL_BENCH_SCRATCH;
}

// A scratch root, a data model of N rules and the file startup made of it.
struct Setup {
    explicit Setup(int n, Ports ports = Ports::EachItsOwn, Files files = Files::Usual)
        : root(scratchBase(), "bench") {
        unlibsyslogngLogLevel = 5;
        unlibsyslogngLogType = 1;
        for (int i = 1; i <= n; ++i) {
            framework.addInstance(FakeFramework::instancePath(i), storedRule(i, ports, files, root.root()));
            if (files != Files::Usual) sltest::makeDirs(fileDir(i, files, root.root()));
        }
        table = *framework.table();
        g_realGetFromDb = table.getFromDb;
        table.getFromDb = timedGetFromDb;
        SlRequest start = sltest::makeRequest(SL_OP_INIT);
        sl_syslogng_handler(&table, &start);
    }
    sltest::TempRoot root;
    sltest::LogCapture log;
    FakeFramework framework;
    SlCallTable table{};
};

struct Totals {
    double module = 0, db = 0;
    unsigned long long read = 0, written = 0;
    unsigned long fsyncs = 0;
    long runs = 0;
};

// Runs op once, timed; the data model's time comes off the module's.
template <typename Op>
void timed(benchmark::State &state, Totals &t, Op &&op) {
    const Io io0 = readIo();
    const Io calib = readIo();  // what reading /proc/self/io itself adds
    const unsigned long fs0 = g_fsyncs;
    const double db0 = g_dbSeconds;
    const auto start = Clock::now();
    op();
    const auto end = Clock::now();
    const Io io1 = readIo();
    const double db = g_dbSeconds - db0;
    const double module = std::chrono::duration<double>(end - start).count() - db;
    state.SetIterationTime(module);
    const unsigned long long selfRead = calib.rchar - io0.rchar;
    t.module += module;
    t.db += db;
    t.read += io1.rchar - calib.rchar - selfRead;
    t.written += io1.wchar - calib.wchar;
    t.fsyncs += g_fsyncs - fs0;
    ++t.runs;
    sltest::KeltoDouble::instance().reset();
}

// The least the file system needs: (read the file once,) write the new bytes
// once, sync them, rename them into place.
double floorSeconds(const std::string &dir, const std::string &bytes, bool readFirst, const std::string &conf) {
    const std::string tmp = dir + "/floor.tmp";
    const std::string target = dir + "/floor.conf";
    double total = 0;
    const int runs = 5;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        if (readFirst) {
            const int in = open(conf.c_str(), O_RDONLY | O_CLOEXEC);
            std::vector<char> buf(1 << 16);
            while (in >= 0 && read(in, buf.data(), buf.size()) > 0) {
            }
            if (in >= 0) close(in);
        }
        const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || write(out, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
            syscall(SYS_fsync, out) != 0 || close(out) != 0 || rename(tmp.c_str(), target.c_str()) != 0) {
            return -1;
        }
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    unlink(target.c_str());
    return total / runs;
}

void report(benchmark::State &state, const Totals &t, double floor) {
    const double runs = t.runs > 0 ? static_cast<double>(t.runs) : 1.0;
    state.counters["db_s"] = t.db / runs;
    state.counters["floor_s"] = floor;
    state.counters["ratio"] = floor > 0 ? (t.module / runs) / floor : 0;
    state.counters["read_B"] = static_cast<double>(t.read) / runs;
    state.counters["written_B"] = static_cast<double>(t.written) / runs;
    state.counters["fsyncs"] = static_cast<double>(t.fsyncs) / runs;
}

void startup(benchmark::State &state, Files files) {
    Setup s(static_cast<int>(state.range(0)), Ports::EachItsOwn, files);
    Totals t;
    for (auto _ : state) {
        SlRequest start = sltest::makeRequest(SL_OP_INIT);
        timed(state, t, [&] { sl_syslogng_handler(&s.table, &start); });
        s.log.clear();
    }
    report(state, t, floorSeconds(s.root.root(), sltest::readFile(s.root.confPath()), false, ""));
}

void BM_Startup(benchmark::State &state) { startup(state, Files::Usual); }
void BM_StartupDirsExist(benchmark::State &state) { startup(state, Files::DirsExist); }
void BM_StartupSameName(benchmark::State &state) { startup(state, Files::SameName); }

// A rule in the middle of the file (never the protected rule 1).
int middle(const benchmark::State &state) { return static_cast<int>(state.range(0)) / 2 + 1; }

// Changes rule k's level back and forth, one request per iteration.
void modifyLevel(benchmark::State &state, int k, Ports ports = Ports::EachItsOwn, Files files = Files::Usual) {
    Setup s(static_cast<int>(state.range(0)), ports, files);
    Totals t;
    bool flip = false;
    for (auto _ : state) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(k), OBJ_OP_MODIFY, {{12, flip ? "err" : "crit"}}, {"Level"});
        flip = !flip;
        SlRequest change = sltest::makeRequest(SL_OP_MODIFY);
        change.objList = list.head();
        timed(state, t, [&] { sl_syslogng_handler(&s.table, &change); });
        if (change.status != SL_OK) state.SkipWithError("modify refused");
        s.log.clear();
    }
    const std::string bytes = sltest::readFile(s.root.confPath());
    report(state, t, floorSeconds(s.root.root(), bytes, true, s.root.confPath()));
}

void BM_Modify(benchmark::State &state) { modifyLevel(state, middle(state)); }

// A file rule near the middle: its change compares its path with every other
// rule block's destination in the copy.
int middleFile(const benchmark::State &state) {
    int k = middle(state);
    while (k % 4 != 0) ++k;  // storedRule gives every fourth rule a file
    return k;
}

void BM_ModifyFile(benchmark::State &state) { modifyLevel(state, middleFile(state)); }

// The same where every rule's directory exists, and where every file rule's
// file has one name (each in a directory of its own).
void BM_ModifyFileDirsExist(benchmark::State &state) {
    modifyLevel(state, middleFile(state), Ports::EachItsOwn, Files::DirsExist);
}
void BM_ModifyFileSameName(benchmark::State &state) {
    modifyLevel(state, middleFile(state), Ports::EachItsOwn, Files::SameName);
}

// A remote rule near the middle: its address and port are compared with every
// other rule block's in the copy (an address has too many spellings to be
// looked for as text).
void BM_ModifyRemote(benchmark::State &state) {
    int k = middle(state);
    while (k % 4 != 3) ++k;  // and every fourth a remote host
    modifyLevel(state, k);
}

// The same with every remote rule on port 514: the port alone tells no
// remote block from another.
void BM_ModifyRemoteOnePort(benchmark::State &state) {
    int k = middle(state);
    while (k % 4 != 3) ++k;
    modifyLevel(state, k, Ports::OnePort);
}

void BM_Delete(benchmark::State &state) {
    Setup s(static_cast<int>(state.range(0)));
    Totals t;
    const int k = middle(state);
    std::string afterDelete;
    for (auto _ : state) {
        sltest::ObjList list;
        list.add(FakeFramework::instancePath(k), OBJ_OP_DEL);
        SlRequest del = sltest::makeRequest(SL_OP_MODIFY);
        del.objList = list.head();
        timed(state, t, [&] { sl_syslogng_handler(&s.table, &del); });
        if (del.status != SL_OK) state.SkipWithError("delete refused");
        state.PauseTiming();
        afterDelete = sltest::readFile(s.root.confPath());
        // Put the rule back, untimed, so every deletion sees N rules.
        sltest::ObjList again;
        again.add(FakeFramework::instancePath(k), OBJ_OP_ADD, storedRule(k));
        SlRequest add = sltest::makeRequest(SL_OP_MODIFY);
        add.objList = again.head();
        sl_syslogng_handler(&s.table, &add);
        sltest::KeltoDouble::instance().reset();
        s.log.clear();
        state.ResumeTiming();
    }
    report(state, t, floorSeconds(s.root.root(), afterDelete, true, s.root.confPath()));
}

void notifyWeb(const SlCallTable *table, int instance, const char *action) {
    sltest::NotifyParams params;
    params.add("Objname", FakeFramework::instancePath(instance));
    params.add("ConnInstance", "1");
    params.add("Action", action);
    SlRequest note = sltest::makeRequest(SL_OP_NOTIFY);
    note.notifyId = SL_NOTIFY_WEB_LOG;
    note.paramList = params.head();
    sl_syslogng_handler(table, &note);
}

// Times one of the two actions; the other one runs untimed to restore the file.
void webCase(benchmark::State &state, bool timeAdd) {
    Setup s(static_cast<int>(state.range(0)));
    Totals t;
    const int k = middle(state);
    std::string result;
    for (auto _ : state) {
        if (timeAdd) {
            timed(state, t, [&] { notifyWeb(&s.table, k, "Add"); });
            result = sltest::readFile(s.root.confPath());
            notifyWeb(&s.table, k, "Del");
        } else {
            notifyWeb(&s.table, k, "Add");
            timed(state, t, [&] { notifyWeb(&s.table, k, "Del"); });
            result = sltest::readFile(s.root.confPath());
        }
        sltest::KeltoDouble::instance().reset();
        s.log.clear();
    }
    report(state, t, floorSeconds(s.root.root(), result, true, s.root.confPath()));
}

void BM_WebAdd(benchmark::State &state) { webCase(state, true); }
void BM_WebDel(benchmark::State &state) { webCase(state, false); }

void sizes(benchmark::internal::Benchmark *b) {
    for (int n : {10, 100, 1000, 10000}) b->Arg(n);
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

// The framework library's help_delObj, timed: the module is linked into this
// program, so its calls bind here first.
int help_delObj(ObjRecord *head, int kind, int mode) {
    using DelObj = int (*)(ObjRecord *, int, int);
    static const DelObj real = reinterpret_cast<DelObj>(dlsym(RTLD_NEXT, "help_delObj"));
    return frameworkCall([&] { return real(head, kind, mode); });
}

extern "C" int fsync(int fd) {
    ++g_fsyncs;
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    ++g_fsyncs;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

BENCHMARK(BM_Startup)->Apply(sizes);
BENCHMARK(BM_StartupDirsExist)->Apply(sizes);
BENCHMARK(BM_StartupSameName)->Apply(sizes);
BENCHMARK(BM_Modify)->Apply(sizes);
BENCHMARK(BM_ModifyFile)->Apply(sizes);
BENCHMARK(BM_ModifyFileDirsExist)->Apply(sizes);
BENCHMARK(BM_ModifyFileSameName)->Apply(sizes);
BENCHMARK(BM_ModifyRemote)->Apply(sizes);
BENCHMARK(BM_ModifyRemoteOnePort)->Apply(sizes);
BENCHMARK(BM_Delete)->Apply(sizes);
BENCHMARK(BM_WebAdd)->Apply(sizes);
BENCHMARK(BM_WebDel)->Apply(sizes);

namespace {

// The console output, and at its end one line per case of the operation's
// time against its floor and the ratio it should stay within.
class RatioTable : public benchmark::ConsoleReporter {
public:
    RatioTable() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            // One row per case: the run itself, or the median of its repetitions.
            const bool row = r.run_type == Run::RT_Iteration ? r.repetitions <= 1
                                                             : r.aggregate_name == "median";
            if (r.error_occurred || !row) continue;
            const auto floor = r.counters.find("floor_s");
            const auto ratio = r.counters.find("ratio");
            if (floor == r.counters.end() || ratio == r.counters.end()) continue;
            rows_.push_back({r.benchmark_name(), r.GetAdjustedRealTime(), r.time_unit,
                             floor->second.value, ratio->second.value});
        }
    }

    void print() const {
        printf("\n| Case | Time | Floor | Ratio | Goal |\n|---|---|---|---|---|\n");
        for (const Row &row : rows_) {
            const double us = row.time * 1e6 / benchmark::GetTimeUnitMultiplier(row.unit);
            // Startup writes the whole file; every other case is a change.
            const double goal = row.name.find("Startup") != std::string::npos ? 4.0 : 1.5;
            printf("| %s | %.0f us | %.0f us | %.2f | %s %.1f |\n", row.name.c_str(), us,
                   row.floor * 1e6, row.ratio, row.ratio <= goal ? "within" : "above", goal);
        }
    }

private:
    struct Row {
        std::string name;
        double time;
        benchmark::TimeUnit unit;
        double floor;
        double ratio;
    };
    std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    table.print();
    benchmark::Shutdown();
    return 0;
}
