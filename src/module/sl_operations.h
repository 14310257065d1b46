// The module's operations, one per request kind, called by the dispatch.
#pragma once

#include <cstdint>

#include "syslogng.h"

int32_t sl_syslogng_init(int32_t *status);
int32_t sl_syslogng_stop(int32_t *status);
int32_t sl_syslogng_modify(SlRequest *request);
int32_t sl_syslogng_notify(SlRequest *request);
