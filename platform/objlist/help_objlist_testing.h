// Test controls of the object-list stand-in.
#ifndef HELP_OBJLIST_TESTING_H
#define HELP_OBJLIST_TESTING_H

#include "help_objlist.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Makes the nth allocation from now (1 = the next one) fail; 0 turns it off. */
void help_testing_failAllocation(unsigned nth);

/* The service id that help_addObjList recorded for obj. */
uint16_t help_testing_serviceId(const ObjRecord *obj);

#ifdef __cplusplus
}
#endif

#endif
