// Whether the model is a pebblebox one; the first answer is kept for the process.
#include <atomic>

#include "vant/core/conf.h"

namespace {
std::atomic<int> g_pebblebox{-1};  // -1: not asked yet
}

int VLIBCConfIsPebblebox()
{
    int answer = g_pebblebox.load();
    if (answer < 0) {
        answer = VLIBCConfDefaultKeyIsYes("pebblebox");
        g_pebblebox.store(answer);
    }
    return answer;
}
