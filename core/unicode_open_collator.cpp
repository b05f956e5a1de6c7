// The process-wide root collator.
#include <unicode/ucol.h>

#include <atomic>

#include "vant/core/log.h"
#include "vant/core/unicode.h"

namespace {
const char kFile[] = "unicode_open_collator";

std::atomic<UCollator *> g_root_collator{nullptr};
}  // namespace

// Opened on first use and kept until the process ends. When the root
// collation data cannot be loaded the next call tries again.
UCollator *VLIBCUnicodeOpenCollator()
{
    UCollator *collator = g_root_collator.load(std::memory_order_acquire);
    if (collator)
        return collator;
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_open("", &status);
    if (U_FAILURE(status) || !collator) {
        if (collator)
            ucol_close(collator);
        VANT_ERR_SET(VERR_OPEN);
        return nullptr;
    }
    // Two threads opening at once: one handle is kept, the other closed.
    UCollator *expected = nullptr;
    if (!g_root_collator.compare_exchange_strong(expected, collator, std::memory_order_acq_rel)) {
        ucol_close(collator);
        return expected;
    }
    return collator;
}
