/*
 * Translates between Linux scheduling and the priority classes with two pure functions that
 * neither read nor change a process. They are not exact inverses: reading groups ranges of nice
 * values under one level, while setting picks a single value from a range.
 */
#include "priority.h"

#include <sched.h>

#include "../priorityclasses.h"

#ifndef SCHED_DEADLINE
#define SCHED_DEADLINE 6
#endif

namespace platform {

LONG basePriority(int policy, int nice) {
  // Between two classes a process reports the level between their bases, as
  // the original platform's below-normal and above-normal classes do.
  constexpr LONG kBelowNormal = 6, kAboveNormal = 10;
  // Tested before nice, which has no say under these policies: SCHED_RR with nice 19 still reports
  // the real-time base.
  if (policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_DEADLINE)
    return basePriorityOfClass(REALTIME_PRIORITY_CLASS);
  if (policy == SCHED_IDLE || nice >= 15) return basePriorityOfClass(IDLE_PRIORITY_CLASS);
  if (nice >= 1) return kBelowNormal;
  if (nice == 0) return basePriorityOfClass(NORMAL_PRIORITY_CLASS);
  if (nice >= -9) return kAboveNormal;
  return basePriorityOfClass(HIGH_PRIORITY_CLASS);
}

std::optional<SchedSetting> settingForClass(DWORD priorityClass) {
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, 19, 0};
    case NORMAL_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, 0, 0};
    // One step past the -9 bound in basePriority, so the class reads back as high.
    case HIGH_PRIORITY_CLASS: return SchedSetting{SCHED_OTHER, -10, 0};
    case REALTIME_PRIORITY_CLASS: return SchedSetting{SCHED_RR, 0, 1};
    default: return std::nullopt;
  }
}

}  // namespace platform
