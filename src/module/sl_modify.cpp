// PLACEHOLDER: being written in this session.
#include "sl_operations.h"
int32_t sl_syslogng_modify(SlRequest *request) { (void)request; return SL_FAIL; }
