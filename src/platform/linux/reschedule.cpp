#include "reschedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kernel.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

// struct sched_attr as sched_setattr (Linux 3.14) takes it, its first version.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};
static_assert(sizeof(SchedAttr) == 48, "SCHED_ATTR_SIZE_VER0");
constexpr std::uint64_t kResetOnForkFlag = 0x01;  // SCHED_FLAG_RESET_ON_FORK

// 0 when tid was given the setting, else the error of the call that refused.
// Policy and nice in one call, so that a thread ID cannot change hands
// between the two. A thread that resets its children on fork (rtkit's
// real-time threads of audio servers and browsers) keeps that: the kernel
// lets no unprivileged caller clear it, and would refuse the user lowering
// their own process.
SysError applyToThread(int tid, const SchedSetting& s, SchedAttr* before) {
  int now = sched_getscheduler(tid);
  if (now < 0) return errno;
  if (before) {
    *before = SchedAttr{};
    if (syscall(SYS_sched_getattr, tid, before, static_cast<unsigned>(sizeof *before), 0u) != 0) return errno;
    before->size = sizeof *before;
  }
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = static_cast<std::uint32_t>(s.policy);
  attr.flags = (now & SCHED_RESET_ON_FORK) != 0 ? kResetOnForkFlag : 0;
  attr.nice = s.policy == SCHED_OTHER ? s.nice : 0;
  attr.priority = static_cast<std::uint32_t>(s.rtPriority);
  if (syscall(SYS_sched_setattr, tid, &attr, 0u) == 0) return 0;
  return errno;
}

// Whether tid runs with s already. Only a read: harmless on whatever thread
// holds the number now.
bool hasSetting(int tid, const SchedSetting& s) {
  int policy = sched_getscheduler(tid);
  if (policy < 0 || (policy & ~SCHED_RESET_ON_FORK) != s.policy) return false;
  if (s.policy == SCHED_OTHER) {
    errno = 0;  // getpriority's -1 is also a nice value
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    return errno == 0 && nice == s.nice;
  }
  sched_param param{};
  return sched_getparam(tid, &param) == 0 && param.sched_priority == s.rtPriority;
}

// Is tid one of the threads of the process whose task directory is taskDir?
// 0 when it is, ESRCH when it is not, another error when the system could not
// say (out of descriptors or memory): that is never taken for "not ours".
SysError isThreadOf(int taskDir, int tid) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", tid);
  UniqueFd fd(openat(taskDir, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (fd) return 0;
  return errno == ENOENT ? ESRCH : errno;
}

// Pins the thread that holds tid now and checks it is one of the process's:
// a thread ID is a number another process may take once the thread ends. 0
// with thread holding the pin (Linux 6.9; empty before), ESRCH when tid is
// not ours any more, another errno when the system could not tell.
SysError pinOurThread(int taskDir, int tid, UniqueFd& thread) {
  if (kernelFeatures().threadPidfds) {
    thread.reset(pidfdOpen(tid, PIDFD_THREAD));
    if (!thread) return errno;  // ESRCH: ended meanwhile; else out of descriptors or memory
  }
  if (SysError e = isThreadOf(taskDir, tid)) return e;
  if (thread && !pidfdAlive(thread.get())) return ESRCH;  // it held the number at the check
  return 0;
}

// Gives one listed thread the setting, if it is still the process's: 0 when
// it changed, ESRCH when it was skipped (it ended, or the number is another
// process's now), else why it failed. before, where given, gets the setting
// it had.
SysError applyToListedThread(int taskDir, int tid, const SchedSetting& s, SchedAttr* before) {
  UniqueFd thread;
  if (SysError e = pinOurThread(taskDir, tid, thread)) return e;
  return applyToThread(tid, s, before);
}

// Gives the threads changed so far their former setting back, each checked
// again to be the process's: a class refused by one thread is not left on
// the others. Where going back is not allowed (a raise this user may not
// make), that thread keeps the new setting.
void restore(int taskDir, const std::vector<std::pair<int, SchedAttr>>& changed) {
  for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
    UniqueFd thread;
    if (pinOurThread(taskDir, it->first, thread) != 0) continue;
    SchedAttr before = it->second;
    syscall(SYS_sched_setattr, it->first, &before, 0u);
  }
}

}  // namespace

SysError setClassOfProcess(int pidfd, int pid, const SchedSetting& setting) {
  UniqueFd taskDir;
  if (SysError e = openDirOf(pidfd, pid, "task", taskDir)) return e;
  constexpr int kMostPasses = 16;
  std::vector<int> tids;
  std::vector<std::pair<int, SchedAttr>> changed;  // each thread changed, with its former setting
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (SysError e = listThreads(taskDir.get(), tids)) return e;
    if (pass == 0 && testhooks::afterThreadsListed) testhooks::afterThreadsListed(pid, tids);
    bool changedNow = false;
    for (int tid : tids) {
      if (hasSetting(tid, setting)) continue;
      SchedAttr before{};
      SysError e = applyToListedThread(taskDir.get(), tid, setting, &before);
      if (e == 0) {
        changedNow = true;
        changed.emplace_back(tid, before);
      } else if (e != ESRCH) {
        restore(taskDir.get(), changed);  // all or nothing, where going back is allowed
        return e;
      }
    }
    if (!changedNow) return 0;
  }
  return EAGAIN;  // threads kept coming with another setting
}

SysError openDirOf(int pidfd, int pid, const char* sub, UniqueFd& out) {
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  char path[48];
  std::snprintf(path, sizeof path, *sub ? "%d/%s" : "%d%s", pid, sub);
  UniqueFd dir(openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno != ENOENT) return errno;
    // /proc hides other users' processes where it is mounted with hidepid: a
    // directory missing while the process lives is one the caller may not see.
    return pidfdAlive(pidfd) ? EACCES : ESRCH;
  }
  if (!pidfdAlive(pidfd)) return ESRCH;
  out = std::move(dir);
  return 0;
}

}  // namespace platform
