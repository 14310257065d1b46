// PLACEHOLDER: being written in this session.
#include "sl_operations.h"
int32_t sl_syslogng_init(int32_t *status) { (void)status; return SL_FAIL; }
