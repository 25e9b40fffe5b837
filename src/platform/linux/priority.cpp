#include "priority.h"

#include <sched.h>

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

namespace platform {

LONG basePriority(int policy, int nice) {
  if (policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_DEADLINE) return 24;
  if (policy == SCHED_IDLE) return 4;
  if (nice >= 15) return 4;
  if (nice >= 1) return 6;
  if (nice == 0) return 8;
  if (nice >= -9) return 10;
  return 13;
}

std::optional<SchedSetting> settingForClass(DWORD priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, 19, 0};
    case NORMAL_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, 0, 0};
    case HIGH_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, -10, 0};
    case REALTIME_PRIORITY_CLASS: return SchedSetting{SCHED_RR, 0, 1};
    default: return std::nullopt;
  }
}

}  // namespace platform
