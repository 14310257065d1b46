// The counting allocator and the framework's calls marked (heap_count.h).
#include "heap_count.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
// The C library's own entry points: the replacements below get memory through them without calling
// themselves.
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void __libc_free(void *block);
}

namespace {

// Nothing here may allocate: the module's blocks are kept in a fixed table
// (open addressing, removal by backward shift).
constexpr size_t kSlots = size_t{1} << 16;
// Address 0 marks a free slot; g_sizes holds the size at the same index.
uintptr_t g_blocks[kSlots];
size_t g_sizes[kSlots];
size_t g_count = 0;
size_t g_live = 0;
size_t g_peak = 0;
// Depths instead of flags, so that marks can nest. No lock guards these counters or the table, so
// the counted program must allocate from one thread.
int g_moduleDepth = 0;
int g_frameworkDepth = 0;
SlGetFromDbFn g_getFromDb = nullptr;

// Drops the low four bits, which are zero for blocks aligned to 16, spreads the rest by
// multiplying and masks to the table: 0x10 goes to slot 31153, 0x20 to 62306.
size_t slotOf(uintptr_t p) { return static_cast<size_t>((p >> 4) * 2654435761u) & (kSlots - 1); }

// Uses write, since stdio might allocate and come back into malloc.
[[noreturn]] void fail(const char *why) {
    (void)!write(STDERR_FILENO, why, strlen(why));
    abort();
}

bool counting() { return g_moduleDepth > 0 && g_frameworkDepth == 0; }

void remember(void *block, size_t size) {
    if (block == nullptr) return;
    // At most 32767 of the 65536 slots fill up, so a probe always meets a free slot and ends.
    if (g_count + 1 >= kSlots / 2) fail("heap_count: more live module blocks than the table holds\n");
    const auto p = reinterpret_cast<uintptr_t>(block);
    size_t at = slotOf(p);
    while (g_blocks[at] != 0) at = (at + 1) & (kSlots - 1);
    g_blocks[at] = p;
    g_sizes[at] = size;
    ++g_count;
    g_live += size;
    if (g_live > g_peak) g_peak = g_live;
}

// The slot of block, or of the free one where it would go.
size_t find(uintptr_t p) {
    size_t at = slotOf(p);
    while (g_blocks[at] != 0 && g_blocks[at] != p) at = (at + 1) & (kSlots - 1);
    return at;
}

// find stops at the block or at a free slot, and a nonzero entry tells which.
bool owned(void *block) { return block != nullptr && g_blocks[find(reinterpret_cast<uintptr_t>(block))] != 0; }

// Forgets block if it is the module's.
void forget(void *block) {
    // Frees are looked up whatever the depth, so an empty table is left early.
    if (block == nullptr || g_count == 0) return;
    const size_t at = find(reinterpret_cast<uintptr_t>(block));
    if (g_blocks[at] == 0) return;
    g_live -= g_sizes[at];
    --g_count;
    // Moves back every following entry whose home lies at or before the hole.
    size_t hole = at;
    // Simply clearing the slot would cut the probe chain and hide entries stored past it.
    for (size_t next = (at + 1) & (kSlots - 1); g_blocks[next] != 0; next = (next + 1) & (kSlots - 1)) {
        const size_t home = slotOf(g_blocks[next]);
        // Compares distances back from next, masked so that they hold across the table's end. With
        // the hole at 5 and next at 7, an entry with home 4 moves (3 >= 2), while one with home 6
        // stays (1 < 2), as a probe from 6 would miss slot 5.
        if (((next - home) & (kSlots - 1)) >= ((next - hole) & (kSlots - 1))) {
            g_blocks[hole] = g_blocks[next];
            g_sizes[hole] = g_sizes[next];
            hole = next;
        }
    }
    // The hole has moved along with the entries, so the last one is cleared.
    g_blocks[hole] = 0;
}

struct FrameworkWork {
    FrameworkWork() { ++g_frameworkDepth; }
    ~FrameworkWork() { --g_frameworkDepth; }
};

int32_t countedGetFromDb(ObjRecord *head, void *work, const char *path, uint32_t flags, uint32_t reserved) {
    FrameworkWork f;
    return g_getFromDb(head, work, path, flags, reserved);
}

}  // namespace

namespace sltest::heap {

size_t live() { return g_live; }
size_t peak() { return g_peak; }
// Starts from the live bytes, not 0, as those are still held.
void resetPeak() { g_peak = g_live; }

ModuleCall::ModuleCall() { ++g_moduleDepth; }
ModuleCall::~ModuleCall() { --g_moduleDepth; }
Outside::Outside() { ++g_frameworkDepth; }
Outside::~Outside() { --g_frameworkDepth; }

SlCallTable frameworkTable(const SlCallTable &table) {
    SlCallTable t = table;
    // One saved pointer serves all tables. Passing in a table already wrapped would make
    // countedGetFromDb call itself without end.
    g_getFromDb = table.getFromDb;
    t.getFromDb = countedGetFromDb;
    return t;
}

}  // namespace sltest::heap

extern "C" {

void *malloc(size_t size) {
    void *block = __libc_malloc(size);
    if (counting()) remember(block, size);
    return block;
}

void *calloc(size_t count, size_t size) {
    void *block = __libc_calloc(count, size);
    // The product cannot have overflowed when block is not null, because calloc fails in that case
    // and remember skips null.
    if (counting()) remember(block, count * size);
    return block;
}

void *realloc(void *block, size_t size) {
    // Looked up before the entry goes. A block keeps its owner wherever it is resized; a null
    // block is a new allocation and follows the current marks.
    const bool modules = block != nullptr ? owned(block) : counting();
    void *grown = __libc_realloc(block, size);
    if (grown == nullptr && size != 0) return nullptr;  // the old block stays as it was
    // The old entry goes first, since grown may have the same address and would otherwise be held
    // twice.
    forget(block);
    if (modules && size != 0) remember(grown, size);
    return grown;
}

void free(void *block) {
    // Applies inside the framework too: a module block that it frees leaves the count.
    forget(block);
    __libc_free(block);
}

// The framework's list functions, through the linker's --wrap.
int __real_help_delObj(ObjRecord *head, int kind, int mode);
ObjRecord *__real_help_addObjList(ObjRecord *head, const char *name, uint16_t serviceId, int reserved1, int kind,
                                  int reserved2);
ParamRecord *__real_help_addParamList(ObjRecord *obj, const char *name, int reserved1, const char *value,
                                      int reserved2);
int __real_help_copyCompleteObjList(ObjRecord *dest, int kind, ObjRecord *src);

// The linker sends calls of help_delObj here, and the __real_ name reaches the function itself.
// The same holds for the three wrappers below.
int __wrap_help_delObj(ObjRecord *head, int kind, int mode) {
    FrameworkWork f;
    return __real_help_delObj(head, kind, mode);
}

ObjRecord *__wrap_help_addObjList(ObjRecord *head, const char *name, uint16_t serviceId, int reserved1, int kind,
                                  int reserved2) {
    FrameworkWork f;
    return __real_help_addObjList(head, name, serviceId, reserved1, kind, reserved2);
}

ParamRecord *__wrap_help_addParamList(ObjRecord *obj, const char *name, int reserved1, const char *value,
                                      int reserved2) {
    FrameworkWork f;
    return __real_help_addParamList(obj, name, reserved1, value, reserved2);
}

int __wrap_help_copyCompleteObjList(ObjRecord *dest, int kind, ObjRecord *src) {
    // Keeps the records copied into dest out of the module's bytes.
    FrameworkWork f;
    return __real_help_copyCompleteObjList(dest, kind, src);
}

}  // extern "C"
