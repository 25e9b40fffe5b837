// How the four priority classes map onto Linux scheduling, both ways.
//
//   class                    value  set as                 reported base
//   IDLE_PRIORITY_CLASS      0x40   SCHED_OTHER, nice 19   4  (nice 15..19 or SCHED_IDLE)
//   -                                                      6  (nice 1..14)
//   NORMAL_PRIORITY_CLASS    0x20   SCHED_OTHER, nice 0    8  (nice 0)
//   -                                                      10 (nice -1..-9)
//   HIGH_PRIORITY_CLASS      0x80   SCHED_OTHER, nice -10  13 (nice -10..-20)
//   REALTIME_PRIORITY_CLASS  0x100  SCHED_RR, priority 1   24 (SCHED_FIFO, SCHED_RR, SCHED_DEADLINE)
#pragma once

#include <optional>

#include "../processapi.h"

namespace platform {

struct SchedSetting {
  int policy;
  int nice;        // used with SCHED_OTHER
  int rtPriority;  // used with SCHED_RR
};

// The base priority reported for a thread group leader's policy and nice.
LONG basePriority(int policy, int nice);

// The setting for a class; nothing for a value that is not one of the four.
std::optional<SchedSetting> settingForClass(DWORD priorityClass);

}  // namespace platform
