// Walking the framework's circular lists and making list heads.
#pragma once

#include <cstddef>
#include <type_traits>

#include "help_objlist.h"

namespace sl {

// Calls fn(record) for every member, following next only. A link points at the
// neighbour's link field, so the record starts linkOffset bytes before it.
// When fn returns bool, false ends the walk; the result says whether it ran
// to the end.
template <typename Record, typename Fn>
bool walkList(HelpLink *anchor, size_t linkOffset, Fn &&fn) {
    for (HelpLink *at = anchor->next; at != anchor; at = at->next) {
        // Through void *: the link lies inside a Record, so the start keeps the
        // record's alignment (strict-alignment targets warn on char * casts).
        auto *record =
            static_cast<Record *>(static_cast<void *>(reinterpret_cast<char *>(at) - linkOffset));
        if constexpr (std::is_same_v<decltype(fn(*record)), bool>) {
            if (!fn(*record)) return false;
        } else {
            fn(*record);
        }
    }
    return true;
}

template <typename Fn>
bool forEachObject(ObjRecord *head, Fn &&fn) {
    return walkList<ObjRecord>(&head->link, offsetof(ObjRecord, link), fn);
}

template <typename Fn>
bool forEachParam(ObjRecord &obj, Fn &&fn) {
    return walkList<ParamRecord>(&obj.params, offsetof(ParamRecord, link), fn);
}

// A notification's parameters hang off the link of a head ParamRecord.
template <typename Fn>
bool forEachNotifyParam(ParamRecord *head, Fn &&fn) {
    return walkList<ParamRecord>(&head->link, offsetof(ParamRecord, link), fn);
}

// The framework header's HELP_CREATE_OBJ step: a zero-filled head that is an
// empty list at once. Logs and yields null when it cannot be allocated.
ObjRecord *HELP_CREATE_OBJ();

// Releases a head made by HELP_CREATE_OBJ with all its records.
inline void releaseList(ObjRecord *head) { help_delObj(head, HELP_LIST_KIND, HELP_DEL_ALL); }

// Owns a list head for one scope.
class ListHead {
public:
    ListHead() : head_(HELP_CREATE_OBJ()) {}
    ~ListHead() {
        if (head_ != nullptr) releaseList(head_);
    }
    ListHead(const ListHead &) = delete;
    ListHead &operator=(const ListHead &) = delete;
    ObjRecord *get() const { return head_; }

private:
    ObjRecord *head_;
};

}  // namespace sl
