/*
 * Makes the empty circular list: a zeroed head whose links point at itself, so a walk ends before
 * its first record.
 */
#include "sl_objlist.h"

#include "sl_messages.h"

namespace sl {

ObjRecord *HELP_CREATE_OBJ() {
    auto *head = static_cast<ObjRecord *>(
        help_calloc(1, sizeof(ObjRecord), HELP_OBJLIST_FILE, HELP_OBJLIST_CREATE_LINE));
    if (head == nullptr) {
        slLog(SL_MSG_CREATE_OBJ_FAILED);
        return nullptr;
    }
    head->link.next = &head->link;
    head->link.prev = &head->link;
    return head;
}

}  // namespace sl
