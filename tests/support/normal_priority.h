// Processes a test starts begin at the normal class, whatever nice value or
// policy the test runner was started with: the tests assert exact classes.
#pragma once

#include <sched.h>
#include <sys/resource.h>

namespace testsupport {

// Moves the calling thread to SCHED_OTHER at nice 0. Going down to it is
// always allowed, so this works for every user.
inline void takeNormalPriority() {
  sched_param none{};
  sched_setscheduler(0, SCHED_OTHER, &none);
  setpriority(PRIO_PROCESS, 0, 0);
}

}  // namespace testsupport
