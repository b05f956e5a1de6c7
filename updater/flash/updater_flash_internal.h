// The log prefixes of the MTD flash steps.
#pragma once

#include <syslog.h>

#include "updater_log.h"

// The flash steps' third prefix, "%s:%d(%s) ": the unit's name kFile, the line and the name of
// the function the line is logged for (op).
#define UPDT_LOG_FN(op, fmt, ...) VANT_LOG_OP(LOG_ERR, op, fmt __VA_OPT__(, ) __VA_ARGS__)
// A line whose format carries its own words and no prefix.
#define UPDT_LOG_BARE(fmt, ...) VANT_LOG_BARE(LOG_ERR, fmt __VA_OPT__(, ) __VA_ARGS__)
