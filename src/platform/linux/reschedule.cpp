#include "reschedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

bool applyToThread(int tid, const SchedSetting& s) {
  sched_param param{};
  param.sched_priority = s.rtPriority;
  if (sched_setscheduler(tid, s.policy, &param) != 0) return false;
  if (s.policy == SCHED_OTHER && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), s.nice) != 0) return false;
  return true;
}

// Whether tid runs with s already. Only a read: harmless on whatever thread
// holds the number now.
bool hasSetting(int tid, const SchedSetting& s) {
  int policy = sched_getscheduler(tid);
  if (policy < 0 || (policy & ~SCHED_RESET_ON_FORK) != s.policy) return false;
  if (s.policy == SCHED_OTHER) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 && nice == s.nice;
  }
  sched_param param{};
  return sched_getparam(tid, &param) == 0 && param.sched_priority == s.rtPriority;
}

enum class Membership { Ours, NotOurs, Unknown };

// Is tid one of the threads of the process whose task directory is taskDir?
// Unknown, with errno set, when the system could not say (out of descriptors
// or memory): that is never taken for "not ours".
Membership isThreadOf(int taskDir, int tid) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", tid);
  UniqueFd fd(openat(taskDir, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd) return Membership::Ours;
  return errno == ENOENT ? Membership::NotOurs : Membership::Unknown;
}

// The thread IDs listed in a task directory; false with errno set.
bool listThreads(int taskDir, std::vector<int>& tids) {
  tids.clear();
  UniqueDir dir = openDirStream(taskDir);
  if (!dir) return false;
  errno = 0;
  while (dirent* d = readdir(dir.get())) {
    int tid = std::atoi(d->d_name);
    if (tid > 0) tids.push_back(tid);
    errno = 0;
  }
  return errno == 0;
}

enum class Outcome { Changed, Skipped, Failed };

// Gives one listed thread the setting, if it is still the process's. A thread
// ID is a number another process may take once the thread ends: the thread
// holding it is pinned (Linux 6.9), checked to be one of ours, and the pinned
// thread checked to have held the number at the check.
Outcome applyToListedThread(int taskDir, int tid, const SchedSetting& s) {
  UniqueFd thread;
  if (kernelFeatures().threadPidfds) {
    thread.reset(pidfdOpen(tid, PIDFD_THREAD));
    if (!thread && errno == ESRCH) return Outcome::Skipped;  // ended meanwhile
    if (!thread) return Outcome::Failed;                     // out of descriptors or memory
  }
  switch (isThreadOf(taskDir, tid)) {
    case Membership::Ours: break;
    case Membership::NotOurs: return Outcome::Skipped;
    case Membership::Unknown: return Outcome::Failed;
  }
  if (thread && !pidfdAlive(thread.get())) return Outcome::Skipped;
  if (applyToThread(tid, s)) return Outcome::Changed;
  return errno == ESRCH ? Outcome::Skipped : Outcome::Failed;  // ESRCH: that thread ended meanwhile
}

}  // namespace

bool setClassOfProcess(int pidfd, int pid, const SchedSetting& setting) {
  UniqueFd taskDir = openDirOf(pidfd, pid, "task");
  if (!taskDir) return false;
  constexpr int kMostPasses = 16;
  std::vector<int> tids;
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (!listThreads(taskDir.get(), tids)) return false;
    if (pass == 0 && testhooks::afterThreadsListed) testhooks::afterThreadsListed(pid, tids);
    bool changed = false;
    for (int tid : tids) {
      if (hasSetting(tid, setting)) continue;
      switch (applyToListedThread(taskDir.get(), tid, setting)) {
        case Outcome::Changed: changed = true; break;
        case Outcome::Skipped: break;
        case Outcome::Failed: return false;
      }
    }
    if (!changed) return true;
  }
  errno = EAGAIN;  // threads kept coming with another setting
  return false;
}

UniqueFd openDirOf(int pidfd, int pid, const char* sub) {
  int procFd = procDirFd();
  if (procFd < 0) return UniqueFd();
  char path[48];
  std::snprintf(path, sizeof path, *sub ? "%d/%s" : "%d%s", pid, sub);
  UniqueFd dir(openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir && errno == ENOENT) {
    // /proc hides other users' processes where it is mounted with hidepid: a
    // directory missing while the process lives is one the caller may not see.
    bool alive = pidfdAlive(pidfd);
    errno = alive ? EACCES : ESRCH;
    return dir;
  }
  if (dir && !pidfdAlive(pidfd)) {
    errno = ESRCH;
    return UniqueFd();
  }
  return dir;
}

}  // namespace platform
