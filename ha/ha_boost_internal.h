// The priority boost around one HA operation. It asks whether this process gets
// the boost (HACheckIfChangePriority, which asks whether HA runs), so it stands
// above the run state: the run-state file never takes it.
#pragma once

#include <climits>

#include "vant/ha/priority.h"

// Raised on entry when this process gets it, the saved values put back on
// every way out. Nests.
class HAIBoost {
  public:
    HAIBoost()
    {
        if (HACheckIfChangePriority() && HAGetPriority(&nice_, &io_, &oom_score_adj_, &oom_adj_)) {
            on_ = true;
            HASetPriority(-15, 8192, -900, -13);
        }
    }
    HAIBoost(const HAIBoost &) = delete;
    HAIBoost &operator=(const HAIBoost &) = delete;
    ~HAIBoost()
    {
        if (on_)
            HASetPriority(nice_, static_cast<unsigned>(io_), oom_score_adj_, oom_adj_);
    }

  private:
    int nice_ = 0;
    int io_ = 0;
    int oom_score_adj_ = INT_MIN;
    int oom_adj_ = INT_MIN;
    bool on_ = false;
};
