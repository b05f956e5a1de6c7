// Whether the model supports RAID; the first answer is kept for the process.
#include <atomic>

#include "vant/core/conf.h"

namespace {
std::atomic<int> g_support_raid{-1};  // -1: not asked yet
}

int VLIBCConfSupportRaid()
{
    int answer = g_support_raid.load();
    if (answer < 0) {
        answer = VLIBCConfDefaultKeyIsYes("supportraid");
        g_support_raid.store(answer);
    }
    return answer;
}
