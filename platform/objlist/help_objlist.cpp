// Host stand-in of the framework's object-list library: circular lists of
// ObjRecord and ParamRecord chained through their link fields.
#include "help_objlist.h"

#include <cstdlib>
#include <cstring>

#include "help_objlist_testing.h"

namespace {

unsigned g_failAt;  // 0: never; n: the n-th allocation from now fails

void *allocate(size_t count, size_t size) {
    // With g_failAt at 2, the first call lowers it to 1 and allocates; the second lowers it to 0
    // and returns null. The zero then switches the failure off, so one request fails one
    // allocation. The first test keeps an idle counter from wrapping below zero.
    if (g_failAt != 0 && --g_failAt == 0) return nullptr;
    return calloc(count, size);
}

// An anchor that points at itself is the empty list: walks start at anchor->next and stop on
// reaching the anchor, so they end at once.
void selfLink(HelpLink *anchor) {
    anchor->next = anchor;
    anchor->prev = anchor;
}

// Links member in front of anchor, i.e. at the end of the list.
void append(HelpLink *anchor, HelpLink *member) {
    member->next = anchor;
    // The old tail has to be read from anchor->prev before the last assignment overwrites it. On
    // an empty list that tail is the anchor itself, and the same four steps still close the
    // circle.
    member->prev = anchor->prev;
    anchor->prev->next = member;
    anchor->prev = member;
}

// The link must be a member link of a Record. An object's params anchor doesn't qualify, because
// the offset subtracted is that of the field called link.
template <typename Record>
Record *recordOf(HelpLink *link) {
    // Through void *: the link lies inside a Record, so the start keeps the
    // record's alignment (strict-alignment targets warn on char * casts).
    char *start = reinterpret_cast<char *>(link) - offsetof(Record, link);
    return static_cast<Record *>(static_cast<void *>(start));
}

void copyText(char *dest, size_t size, const char *src) {
    if (src == nullptr) src = "";
    // strncpy adds no terminator when src fills the space, hence the explicit one. A 300-character
    // name keeps its first 255 characters in a 256-byte field.
    strncpy(dest, src, size - 1);
    dest[size - 1] = '\0';
}

// The framework keeps the service id at the start of its private bytes.
void setServiceId(ObjRecord *obj, uint16_t serviceId) {
    memcpy(obj->frameworkPrivate, &serviceId, sizeof serviceId);
}

void releaseParams(ObjRecord *obj) {
    HelpLink *anchor = &obj->params;
    // A zero-filled record whose params were never linked has a null here, as a head fresh from
    // help_calloc does; there is nothing to release.
    if (anchor->next == nullptr) return;
    for (HelpLink *at = anchor->next; at != anchor;) {
        // The successor is read first because the next statement frees the record that holds the
        // link.
        HelpLink *following = at->next;
        free(recordOf<ParamRecord>(at));
        at = following;
    }
    selfLink(anchor);
}

}  // namespace

extern "C" {

void help_testing_failAllocation(unsigned nth) { g_failAt = nth; }

uint16_t help_testing_serviceId(const ObjRecord *obj) {
    uint16_t id = 0;
    memcpy(&id, obj->frameworkPrivate, sizeof id);
    return id;
}

void *help_calloc(size_t count, size_t size, const char *file, int line) {
    (void)file;
    (void)line;
    return allocate(count, size);
}

void help_free(void *block, const char *file, int line) {
    (void)file;
    (void)line;
    free(block);
}

// The head's link must already form a circle, since it isn't tested for null. HELP_DEL_EMPTY
// leaves the head's own parameters in place; only HELP_DEL_ALL releases them.
int help_delObj(ObjRecord *head, int kind, int mode) {
    (void)kind;
    if (head == nullptr) return -1;
    if (mode != HELP_DEL_EMPTY && mode != HELP_DEL_ALL) return -1;
    HelpLink *anchor = &head->link;
    for (HelpLink *at = anchor->next; at != anchor;) {
        HelpLink *following = at->next;
        ObjRecord *obj = recordOf<ObjRecord>(at);
        releaseParams(obj);
        free(obj);
        at = following;
    }
    selfLink(anchor);
    if (mode == HELP_DEL_ALL) {
        releaseParams(head);
        free(head);
    }
    return 0;
}

// The list owns the new record, and the returned pointer is valid until help_delObj releases it.
// Operation and error code start as zero from the allocation.
ObjRecord *help_addObjList(ObjRecord *head, const char *name, uint16_t serviceId, int reserved1,
                           int kind, int reserved2) {
    (void)reserved1;
    (void)kind;
    (void)reserved2;
    if (head == nullptr) return nullptr;
    auto *obj = static_cast<ObjRecord *>(allocate(1, sizeof(ObjRecord)));
    if (obj == nullptr) return nullptr;
    copyText(obj->name, sizeof obj->name, name);
    setServiceId(obj, serviceId);
    selfLink(&obj->params);
    append(&head->link, &obj->link);
    return obj;
}

ParamRecord *help_addParamList(ObjRecord *obj, const char *name, int reserved1, const char *value,
                               int reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (obj == nullptr) return nullptr;
    auto *param = static_cast<ParamRecord *>(allocate(1, sizeof(ParamRecord)));
    if (param == nullptr) return nullptr;
    copyText(param->name, sizeof param->name, name);
    copyText(param->value, sizeof param->value, value);
    // Lets a zero-filled head take parameters too; objects from help_addObjList arrive with this
    // anchor linked.
    if (obj->params.next == nullptr) selfLink(&obj->params);
    append(&obj->params, &param->link);
    return param;
}

// Appends to dest without emptying it first. A failure returns -1 and leaves the records copied so
// far in dest for its owner to release. The two lists must differ, or each append would lengthen
// the list being walked.
int help_copyCompleteObjList(ObjRecord *dest, int kind, ObjRecord *src) {
    if (dest == nullptr || src == nullptr) return -1;
    HelpLink *anchor = &src->link;
    for (HelpLink *at = anchor->next; at != anchor; at = at->next) {
        const ObjRecord *from = recordOf<ObjRecord>(at);
        ObjRecord *to = help_addObjList(dest, from->name, help_testing_serviceId(from), 0, kind, 0);
        if (to == nullptr) return -1;
        to->operation = from->operation;
        to->errorCode = from->errorCode;
        const HelpLink *params = &from->params;
        for (HelpLink *p = params->next; p != nullptr && p != params; p = p->next) {
            const ParamRecord *fromParam = recordOf<ParamRecord>(p);
            ParamRecord *toParam = help_addParamList(to, fromParam->name, 0, fromParam->value, 0);
            if (toParam == nullptr) return -1;
            // help_addParamList takes no id, so it is carried over separately.
            toParam->paramId = fromParam->paramId;
        }
    }
    dest->errorCode = src->errorCode;
    return 0;
}

}  // extern "C"
