// A fresh configuration file: the base section alone, or with every rule.
#include <cstdlib>
#include <cstring>

#include "sl_conf_file.h"
#include "sl_conf_syntax.h"
#include "sl_conf_writer.h"
#include "sl_messages.h"
#include "sl_objlist.h"
#include "sl_paths.h"
#include "sl_rule_dest.h"
#include "sl_rule_params.h"
#include "syslogng.h"

namespace {

// The instance numbers already written, so that a rule listed twice gets one
// block, as a second append would find its marker. Open addressing, sized
// for the list: one insert per instance, whatever the numbers.
class InstanceSet {
public:
    explicit InstanceSet(size_t expected) {
        while (capacity_ < expected * 2) capacity_ *= 2;
        slots_ = static_cast<Slot *>(calloc(capacity_, sizeof(Slot)));
    }
    ~InstanceSet() { free(slots_); }
    InstanceSet(const InstanceSet &) = delete;
    InstanceSet &operator=(const InstanceSet &) = delete;

    bool ok() const { return slots_ != nullptr; }
    bool contains(int32_t n) const { return slots_[find(n)].used; }
    void insert(int32_t n) {
        Slot &slot = slots_[find(n)];
        slot.used = true;
        slot.value = n;
    }

private:
    size_t find(int32_t n) const {
        size_t at = (static_cast<uint32_t>(n) * 2654435761u) & (capacity_ - 1);
        while (slots_[at].used && slots_[at].value != n) at = (at + 1) & (capacity_ - 1);
        return at;
    }

    struct Slot {
        int32_t value;
        bool used;
    };
    size_t capacity_ = 16;
    Slot *slots_ = nullptr;
};

}  // namespace

int32_t sl_syslogng_setConf(void) {
    const sl::FsPath conf(sl::kConfPath);
    const sl::FsPath tmp(sl::kTmpConfPath);
    // Written aside and renamed into place: the old file stays until the new one is whole.
    sl::Replacement next(tmp.c_str(), conf.c_str());
    if (!next) {
        slLog(SL_MSG_SETCONF_OPEN, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    sl::Writer out(next.stream());
    out.put(kConfBaseSection);
    if (!out.ok() || !next.commit()) {
        slLog(SL_MSG_SETCONF_WRITE, sl::kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}

int32_t sl::rebuildConf(ObjRecord *head, SlLogRule &rule) {
    size_t listed = 0;
    forEachObject(head, [&listed](ObjRecord &) { ++listed; });
    if (listed == 0) return SL_OK;  // an empty list writes nothing

    InstanceSet written(listed);
    DestClaims claims(listed);
    if (!written.ok() || !claims.ok()) {
        slLog(SL_MSG_REBUILD_NO_MEMORY);
        return SL_ERR_FILE_OPEN;
    }
    const FsPath conf(kConfPath);
    const FsPath tmp(kTmpConfPath);
    Replacement next(tmp.c_str(), conf.c_str());
    if (!next) {
        slLog(SL_MSG_SETCONF_OPEN, kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    Writer out(next.stream());
    out.put(kConfBaseSection);
    const bool kept = forEachObject(head, [&](ObjRecord &obj) {
        char path[SL_TEXT_LEN];
        memset(path, 0, sizeof path);
        copyText(path, obj.name);
        const int32_t instance = sl_syslogng_getObjInstanceNumber(path, kInstanceComponent);
        sl_syslogng_getConfigFromDb(&rule, path);
        // Stored rules never have the web destination, so every block here is
        // a rule block, known by its instance number alone.
        if (refusesRule(rule, instance) || written.contains(instance)) return true;
        // The first rule listed keeps its file or address.
        RuleDest dest;
        ruleDest(rule, dest);
        int32_t owner = 0;
        if (claims.claimedBy(dest, &owner)) {
            char described[SL_TEXT_LEN];
            describeDest(dest, described, sizeof described);
            slLog(SL_MSG_ADD_CONFLICT, static_cast<int>(instance), described, static_cast<int>(owner));
            return true;
        }
        if (!claims.claim(dest, instance)) return false;
        written.insert(instance);
        writeBlock(out, rule, instance, 0);
        return true;
    });
    if (!kept) {
        slLog(SL_MSG_REBUILD_NO_MEMORY);
        return SL_ERR_FILE_OPEN;
    }
    if (!out.ok() || !next.commit()) {
        slLog(SL_MSG_SETCONF_WRITE, kConfPath);
        return SL_ERR_FILE_OPEN;
    }
    return SL_OK;
}
