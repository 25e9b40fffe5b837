// Makes the races and faults of a real system happen on demand, mostly as
// PID 1 of a fresh PID namespace whose PIDs it steers through ns_last_pid (see
// process_calls_test.cpp). Each mode prints what it measured and exits 0 when
// nothing was reached that should not have been; otherwise it says on stderr
// which check failed, and exits 1.
//
//   race_helper pidreuse SLEEPER    a later process takes a listed PID
//   race_helper sametick ROUNDS     ... within the same clock tick
//   race_helper preempted ROUNDS    ... while the snapshot is held up right
//                                   after reading the first one's line
//   race_helper carefulread ROUNDS  ... between the quick and the careful read
//                                   of a cut name, and a third takes it in
//                                   the second one's tick
//   race_helper threadreuse ROUNDS  a thread's ID is taken by another process
//                                   while SetPriorityClass runs
//   race_helper threadspawn ROUNDS  the process keeps starting threads while
//                                   SetPriorityClass runs
//   race_helper manythreads         a process of more threads than one read of
//                                   its task directory held, whose first
//                                   threads end while the threads are listed
//   race_helper stuckfs SLEEPER     the executable of a process lives on a
//                                   file system that stopped answering (run
//                                   in a mount namespace of its own)
//   race_helper stuckusers          the user database is on a file system that
//                                   stopped answering (a mount namespace of
//                                   its own)
//   race_helper hiddenproc          /proc hides other users' processes
//                                   (hidepid=2; a mount namespace of its own)
//   race_helper foreignproc         /proc shows an outer namespace (run without
//                                   --mount-proc)
//   race_helper coincidingpids      ... and this process has the same PID there
//                                   as in its own namespace (run as it is)
//   race_helper procretry           /proc cannot be opened at first use
//   race_helper procgone            /proc is an empty file system (run in a
//                                   mount namespace of its own)
//   race_helper initsignal          Kill on the init of the caller's own PID
//                                   namespace (run as that init)
//
// The modes live by family: pid_identity.cpp, threads.cpp and proc_faults.cpp;
// common.cpp has what they share.
//
// --older-kernel after the mode takes the paths of kernels before Linux 6.9.
// The modes of many rounds stop at their round count or after kSeconds,
// whichever comes first, so that a loaded machine makes them slower to
// converge, never hang.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../../support/normal_priority.h"
#include "platform/linux/testhooks.h"
#include "races.h"

using namespace races;

int main(int argc, char** argv) {
  testsupport::takeNormalPriority();  // what it forks starts untouched
  if (argc > 1 && std::strcmp(argv[argc - 1], "--older-kernel") == 0) {
    platform::testhooks::olderKernel = true;
    --argc;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "procretry") return procRetry();
  if (mode == "foreignproc") return foreignProc();
  if (mode == "coincidingpids") return coincidingPids();
  if (mode == "procgone") return procGone();
  if (mode == "initsignal") return initSignal();
  if (getpid() != 1) return failed("not PID 1 of a new PID namespace");
  if (mode == "pidreuse" && argc > 2) return pidReuse(argv[2]);
  if (mode == "sametick" && n > 0) return sameTick(n);
  if (mode == "threadreuse" && n > 0) return threadReuse(n);
  if (mode == "threadspawn" && n > 0) return threadSpawn(n);
  if (mode == "manythreads") return manyThreads();
  if (mode == "stuckfs" && argc > 2) return stuckFs(argv[2]);
  if (mode == "stuckusers") return stuckUsers();
  if (mode == "hiddenproc") return hiddenProc();
  if (mode == "preempted" && n > 0) return preemptedRead(n);
  if (mode == "carefulread" && n > 0) return carefulRead(n);
  return failed("no such mode, or its argument is missing: " + mode);
}
