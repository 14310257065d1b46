// Walking the framework's circular lists and making list heads.
#pragma once

#include <cstddef>

#include "help_objlist.h"

namespace sl {

// Calls fn(record) for every member, following next only. A link points at the
// neighbour's link field, so the record starts linkOffset bytes before it.
template <typename Record, typename Fn>
void walkList(HelpLink *anchor, size_t linkOffset, Fn &&fn) {
    for (HelpLink *at = anchor->next; at != anchor;) {
        auto *record = reinterpret_cast<Record *>(reinterpret_cast<char *>(at) - linkOffset);
        HelpLink *following = at->next;  // fetched first: fn may not unlink, but it may read
        fn(*record);
        at = following;
    }
}

template <typename Fn>
void forEachObject(ObjRecord *head, Fn &&fn) {
    walkList<ObjRecord>(&head->link, offsetof(ObjRecord, link), fn);
}

template <typename Fn>
void forEachParam(ObjRecord &obj, Fn &&fn) {
    walkList<ParamRecord>(&obj.params, offsetof(ParamRecord, link), fn);
}

// A notification's parameters hang off the link of a head ParamRecord.
template <typename Fn>
void forEachNotifyParam(ParamRecord *head, Fn &&fn) {
    walkList<ParamRecord>(&head->link, offsetof(ParamRecord, link), fn);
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
