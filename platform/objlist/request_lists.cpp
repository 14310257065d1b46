/*
 * Builds the two kinds of list a request carries, in the circular form the object-list functions
 * walk. Object lists live in separately allocated records that are released together through their
 * head, while notification parameters sit in one preallocated vector and are linked by hand. In
 * both, the head is linked to itself before the first member is appended.
 */
#include "request_lists.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace help_requests {

namespace {
template <size_t N>
void copyText(char (&dest)[N], const std::string &src) {
    const size_t n = std::min(src.size(), N - 1);
    memcpy(dest, src.data(), n);
    dest[n] = '\0';
}
}  // namespace

ObjectList::ObjectList()
    : head_(static_cast<ObjRecord *>(
          help_calloc(1, sizeof(ObjRecord), HELP_OBJLIST_FILE, HELP_OBJLIST_CREATE_LINE))) {
    if (head_ == nullptr) throw std::bad_alloc();
    head_->link.next = head_->link.prev = &head_->link;
}

ObjectList::~ObjectList() { help_delObj(head_, HELP_LIST_KIND, HELP_DEL_ALL); }

ObjRecord *ObjectList::add(const std::string &path, uint32_t operation, const std::vector<Param> &params,
                           uint16_t serviceId) {
    // The record joins the list before its parameters are added, so if a later allocation throws,
    // the destructor still releases it.
    ObjRecord *obj = help_addObjList(head_, path.c_str(), serviceId, 0, HELP_LIST_KIND, 0);
    if (obj == nullptr) throw std::bad_alloc();
    obj->operation = operation;
    for (const Param &p : params) {
        ParamRecord *rec = help_addParamList(obj, p.name.c_str(), 0, p.value.c_str(), 0);
        if (rec == nullptr) throw std::bad_alloc();
        rec->paramId = p.id;
    }
    return obj;
}

NotifyParams::NotifyParams(size_t capacity) : records_(capacity + 1) {
    ParamRecord *h = head();
    h->link.next = h->link.prev = &h->link;
}

void NotifyParams::add(const std::string &name, const std::string &value) {
    // Slot 0 is the head, so used_ starts at 1 and a capacity of 64 means 65 records.
    if (used_ == records_.size()) throw std::length_error("too many notification parameters");
    ParamRecord *p = &records_[used_++];
    copyText(p->name, name);
    copyText(p->value, value);
    HelpLink *anchor = &head()->link;
    p->link.next = anchor;
    p->link.prev = anchor->prev;
    anchor->prev->next = &p->link;
    anchor->prev = &p->link;
}

}  // namespace help_requests
