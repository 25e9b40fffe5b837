// Processes a test starts begin at the normal class, whatever nice value or
// policy the test runner was started with: the tests assert exact classes.
#pragma once

#include <sched.h>
#include <sys/resource.h>

namespace testsupport {

// Moves the calling thread to SCHED_OTHER at nice 0. Leaving a real-time
// policy is always allowed; coming back from a positive nice value only to
// root (or within RLIMIT_NICE), so a test that forks other users calls this
// while it is still root.
inline void takeNormalPriority() {
  sched_param none{};
  sched_setscheduler(0, SCHED_OTHER, &none);
  setpriority(PRIO_PROCESS, 0, 0);
}

}  // namespace testsupport
