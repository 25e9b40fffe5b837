// The four priority classes and the base priority a process of each class
// reports, said once for the services, their backends, the program and the tests.
#pragma once

#include "processapi.h"

namespace platform {

struct PriorityClassBase {
  DWORD priorityClass;
  LONG basePriority;
};

// Lowest first.
inline constexpr PriorityClassBase kPriorityClasses[] = {
    {IDLE_PRIORITY_CLASS, 4},
    {NORMAL_PRIORITY_CLASS, 8},
    {HIGH_PRIORITY_CLASS, 13},
    {REALTIME_PRIORITY_CLASS, 24},
};

constexpr bool isPriorityClass(DWORD priorityClass) {
  for (const PriorityClassBase& c : kPriorityClasses)
    if (c.priorityClass == priorityClass) return true;
  return false;
}

// The base priority of a class; 0 for a value that is not one of the four.
constexpr LONG basePriorityOfClass(DWORD priorityClass) {
  for (const PriorityClassBase& c : kPriorityClasses)
    if (c.priorityClass == priorityClass) return c.basePriority;
  return 0;
}

}  // namespace platform
