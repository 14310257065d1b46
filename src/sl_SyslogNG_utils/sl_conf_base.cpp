// A fresh configuration file: the base section alone, or with every rule.
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "sl_conf_file.h"
#include "sl_conf_syntax.h"
#include "sl_conf_writer.h"
#include "sl_ip_address.h"
#include "sl_messages.h"
#include "sl_objlist.h"
#include "sl_paths.h"
#include "sl_rule_dest.h"
#include "sl_rule_params.h"
#include "syslogng.h"

namespace {

// The instance numbers already written, so that a rule listed twice gets one
// block, as a second append would find its marker. Open addressing, sized
// for the list: one insert per instance, whatever the numbers. Numbers that
// follow each other land in slots that follow each other, so a list in
// order walks the table instead of jumping about it.
class InstanceSet {
public:
    explicit InstanceSet(size_t expected) {
        while (capacity_ < expected * 2) capacity_ *= 2;
        slots_ = static_cast<uint32_t *>(calloc(capacity_, sizeof(uint32_t)));
    }
    ~InstanceSet() { free(slots_); }
    InstanceSet(const InstanceSet &) = delete;
    InstanceSet &operator=(const InstanceSet &) = delete;

    bool ok() const { return slots_ != nullptr; }
    bool contains(int32_t n) const { return slots_[find(n)] != 0; }
    void insert(int32_t n) { slots_[find(n)] = stored(n); }

private:
    // 0 marks a free slot: the stored form of n is never 0, as no instance
    // number is INT32_MIN.
    static uint32_t stored(int32_t n) { return static_cast<uint32_t>(n) ^ 0x80000000u; }
    // The slot that holds n, or the free one where it would go.
    size_t find(int32_t n) const {
        const uint32_t s = stored(n);
        size_t at = (s ^ (s >> 16)) & (capacity_ - 1);
        while (slots_[at] != 0 && slots_[at] != s) at = (at + 1) & (capacity_ - 1);
        return at;
    }

    size_t capacity_ = 16;
    uint32_t *slots_ = nullptr;
};

}  // namespace

int32_t sl_syslogng_setConf(void) {
    // Written aside and renamed into place: the old file stays until the new one is whole.
    sl::Replacement next(sl::kTmpConfPath, sl::kConfPath);
    if (!next) {
        slLog(SL_MSG_SETCONF_OPEN, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    sl::Writer out(next.stream());
    out.put(kConfBaseSection, sizeof kConfBaseSection - 1);
    if (!out.flush() || !next.commit()) {
        slLog(SL_MSG_SETCONF_WRITE, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}

int32_t sl::rebuildConf(ObjRecord *head, SlLogRule &rule) {
    size_t listed = 0;
    forEachObject(head, [&listed](ObjRecord &) { ++listed; });
    if (listed == 0) {
        // An empty list writes nothing, and leaves nothing at the temporary
        // path either (a crash may have left a file there).
        const FsPath tmp(kTmpConfPath);
        unlink(tmp.c_str());
        return SL_OK;
    }

    InstanceSet written(listed);
    DestClaims claims(listed);
    PathCache paths;
    if (!written.ok() || !claims.ok()) {
        slLog(SL_MSG_REBUILD_NO_MEMORY);
        return SL_ERR_FILE_OPEN;
    }
    // One list head for every instance's values: each load leaves it empty.
    ListHead values;
    if (values.get() == nullptr) return SL_ERR_FILE_OPEN;  // HELP_CREATE_OBJ logged it
    Replacement next(kTmpConfPath, kConfPath);
    if (!next) {
        slLog(SL_MSG_SETCONF_OPEN, kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    Writer out(next.stream());
    out.put(kConfBaseSection, sizeof kConfBaseSection - 1);
    const bool kept = forEachObject(head, [&](ObjRecord &obj) {
        // The records of a long list lie far apart: the next one's link and
        // name are fetched while this one's rule is loaded and written.
        const char *following = reinterpret_cast<const char *>(obj.link.next);
        __builtin_prefetch(following);
        __builtin_prefetch(following - offsetof(ObjRecord, link));
        // A bounded copy, one NUL: the rest of the buffer is never read.
        char path[SL_TEXT_LEN];
        copyText(path, obj.name);
        const int32_t instance = instanceNumber(path, kInstanceComponent);
        // Each rule starts empty: a value it does not store is no other rule's.
        clearRule(rule);
        loadRule(rule, path, values.get());
        // Stored rules never have the web destination, so every block here is
        // a rule block, known by its instance number alone.
        RuleDest dest;
        ruleDest(rule, dest, &paths);
        const uint32_t hash = claims.fetch(dest);
        if (refusesRule(rule, instance, dest) || written.contains(instance)) return true;
        // The first rule listed keeps its file or address.
        int32_t owner = instance;
        if (!claims.claim(dest, hash, instance, &owner)) return false;
        if (owner != instance) {
            char described[SL_TEXT_LEN];
            describeDest(dest, described, sizeof described);
            slLog(SL_MSG_ADD_CONFLICT, static_cast<int>(instance), described, static_cast<int>(owner));
            return true;
        }
        written.insert(instance);
        if (rule.destination == SL_DEST_REMOTE && hasZeroPaddedPart(rule.remoteIp)) {
            slLog(SL_MSG_SETCONF_AMBIGUOUS, static_cast<int>(instance), SL_RULE_WRITTEN,
                  modelParamName(SL_PARAM_REMOTE_HOST), rule.remoteIp, kAddressAmbiguousMessage);
        }
        writeBlock(out, rule, instance, 0);
        return true;
    });
    if (!kept) {
        slLog(SL_MSG_REBUILD_NO_MEMORY);
        return SL_ERR_FILE_OPEN;
    }
    if (!out.flush() || !next.commit()) {
        slLog(SL_MSG_SETCONF_WRITE, kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}
