#include "reschedule.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "host.h"
#include "pidhandle.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

// A thread's scheduling in one call where sched_getattr may be used, else in
// the three calls of older kernels and filters that refuse it. 0, or the
// error (ESRCH: no such thread).
SysError readThread(int tid, SchedAttr& out, bool attrCalls) {
  out = SchedAttr{};
  if (attrCalls) {
    if (syscall(SYS_sched_getattr, tid, &out, static_cast<unsigned>(sizeof out), 0u) != 0) return errno;
    out.size = sizeof out;
    return 0;
  }
  int policy = sched_getscheduler(tid);
  if (policy < 0) return errno;
  sched_param param{};
  if (sched_getparam(tid, &param) != 0) return errno;
  errno = 0;  // getpriority's -1 is also a nice value
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno != 0) return errno;
  out.size = sizeof out;
  out.policy = static_cast<std::uint32_t>(policy & ~SCHED_RESET_ON_FORK);
  out.flags = (policy & SCHED_RESET_ON_FORK) != 0 ? kResetOnForkFlag : 0;
  out.nice = nice;
  out.priority = static_cast<std::uint32_t>(param.sched_priority);
  return 0;
}

// Gives tid the setting attr: policy and nice in one call where sched_setattr
// may be used, so that the thread ID cannot change hands between the two.
SysError writeThread(int tid, const SchedAttr& attr, bool attrCalls) {
  if (attrCalls) {
    SchedAttr copy = attr;
    return syscall(SYS_sched_setattr, tid, &copy, 0u) == 0 ? 0 : errno;
  }
  sched_param param{};
  param.sched_priority = static_cast<int>(attr.priority);
  int policy =
      static_cast<int>(attr.policy) | ((attr.flags & kResetOnForkFlag) != 0 ? SCHED_RESET_ON_FORK : 0);
  if (sched_setscheduler(tid, policy, &param) != 0) return errno;
  bool fair = attr.policy == SCHED_OTHER || attr.policy == SCHED_BATCH || attr.policy == SCHED_IDLE;
  if (fair && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), attr.nice) != 0) return errno;
  return 0;
}

// Whether a thread reading now runs with s already.
bool hasSetting(const SchedAttr& now, const SchedSetting& s) {
  if (static_cast<int>(now.policy) != s.policy) return false;
  return s.policy == SCHED_OTHER ? now.nice == s.nice : static_cast<int>(now.priority) == s.rtPriority;
}

// The setting s for a thread that runs with now. A thread that resets its
// children on fork (rtkit's real-time threads of audio servers and browsers)
// keeps that: the kernel lets no unprivileged caller clear it, and would
// refuse the user lowering their own process.
SchedAttr attrFor(const SchedSetting& s, const SchedAttr& now) {
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = static_cast<std::uint32_t>(s.policy);
  attr.flags = now.flags & kResetOnForkFlag;
  attr.nice = s.policy == SCHED_OTHER ? s.nice : 0;
  attr.priority = static_cast<std::uint32_t>(s.rtPriority);
  return attr;
}

// Is tid one of the threads of the process whose task directory is taskDir?
// 0 when it is, ESRCH when it is not, another error when the system could not
// say (out of descriptors or memory): that is never taken for "not ours".
SysError isThreadOf(int taskDir, int tid) {
  char name[16];
  std::snprintf(name, sizeof name, "%d", tid);
  if (faccessat(taskDir, name, F_OK, 0) == 0) return 0;
  return errno == ENOENT ? ESRCH : errno;
}

// Pins the thread that holds tid now and checks it is one of process pid's:
// a thread ID is a number another process may take once the thread ends. 0
// with thread holding the pin (Linux 6.9; empty before), ESRCH when tid is
// not ours any more, another errno when the system could not tell.
SysError pinOurThread(const KernelFeatures& kernel, int taskDir, int pid, int tid, UniqueFd& thread) {
  if (kernel.threadPidfds) {
    thread.reset(pidfdOpen(tid, PIDFD_THREAD));
    if (!thread) return errno;  // ESRCH: ended meanwhile; else out of descriptors or memory
    if (kernel.pidfdInfo) {
      // The pinned thread's own process, from the kernel (6.13): fails once
      // the thread is reaped.
      PidfdInfo info{};
      if (ioctl(thread.get(), kPidfdGetInfo, &info) != 0) return errno;
      return static_cast<int>(info.tgid) == pid && static_cast<int>(info.pid) == tid ? 0 : ESRCH;
    }
  }
  if (SysError e = isThreadOf(taskDir, tid)) return e;
  if (thread && !pidfdAlive(thread.get())) return ESRCH;  // it held the number at the check
  return 0;
}

struct Changed {
  int tid;
  SchedAttr before;
};

// One pass over listed threads: each not yet with the setting is pinned,
// checked to be the process's, read for its former setting and changed. 0,
// or the error that stops the change; threads skipped as ended or not ours
// are not errors. Stops early when stop is set by another worker.
SysError changeThreads(const KernelFeatures& kernel, int taskDir, int pid, const int* tids, std::size_t count,
                       const SchedSetting& s, std::vector<Changed>& changed, const std::atomic<bool>& stop) {
  for (std::size_t i = 0; i < count; ++i) {
    if (stop.load(std::memory_order_relaxed)) return 0;
    int tid = tids[i];
    SchedAttr now;
    // Only a read: harmless on whatever thread holds the number now.
    if (SysError e = readThread(tid, now, kernel.schedAttr)) {
      if (e == ESRCH) continue;
      return e;
    }
    if (hasSetting(now, s)) continue;
    UniqueFd thread;
    if (SysError e = pinOurThread(kernel, taskDir, pid, tid, thread)) {
      if (e == ESRCH) continue;
      return e;
    }
    // Read again, pinned: the number may have changed hands since.
    if (SysError e = readThread(tid, now, kernel.schedAttr)) {
      if (e == ESRCH) continue;
      return e;
    }
    if (SysError e = writeThread(tid, attrFor(s, now), kernel.schedAttr)) {
      if (e == ESRCH) continue;
      return e;
    }
    changed.push_back({tid, now});
  }
  return 0;
}

// Gives the threads changed so far their former setting back, each checked
// again to be the process's: a class refused by one thread is not left on
// the others. Where going back is not allowed (a raise this user may not
// make), that thread keeps the new setting.
void restore(const KernelFeatures& kernel, int taskDir, int pid, const std::vector<Changed>& changed) {
  for (auto it = changed.rbegin(); it != changed.rend(); ++it) {
    UniqueFd thread;
    if (pinOurThread(kernel, taskDir, pid, it->tid, thread) != 0) continue;
    (void)writeThread(it->tid, it->before, kernel.schedAttr);
  }
}

// Below this many threads a worker of its own costs more than it saves.
constexpr std::size_t kLeastThreadsPerWorker = 1024;

// One pass over every listed thread, split among the cores this process may
// use for a process of many threads. changedNow tells whether any changed.
SysError passOver(const KernelFeatures& kernel, int taskDir, int pid, const std::vector<int>& tids,
                  const SchedSetting& s, std::vector<Changed>& changed, bool& changedNow) {
  std::size_t workers =
      std::min(usableCores(), std::max<std::size_t>(1, tids.size() / kLeastThreadsPerWorker));
  if (testhooks::classChangeWorkers > 0) workers = static_cast<std::size_t>(testhooks::classChangeWorkers);
  std::size_t before = changed.size();
  std::atomic<bool> stop{false};
  std::vector<std::vector<Changed>> parts(workers);
  std::vector<SysError> errors(workers, 0);
  auto run = [&](std::size_t w) {
    std::size_t first = tids.size() * w / workers, last = tids.size() * (w + 1) / workers;
    try {
      parts[w].reserve(last - first);
      errors[w] = changeThreads(kernel, taskDir, pid, tids.data() + first, last - first, s, parts[w], stop);
    } catch (const std::bad_alloc&) {
      errors[w] = ENOMEM;
    }
    if (errors[w]) stop.store(true);
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::size_t started = 1;
  for (; started < workers; ++started) {
    try {
      threads.emplace_back([&run, started] {
        // Each pin is a descriptor opened and closed: workers sharing one
        // table would queue on its lock. A worker's own copy is dropped when
        // it ends; the calling thread keeps the program's.
        (void)unshare(CLONE_FILES);
        run(started);
      });
    } catch (...) {
      break;  // no thread to be had: this one does the rest
    }
  }
  for (std::size_t w = 0; w < workers; ++w)
    if (w == 0 || w >= started) run(w);
  for (std::thread& t : threads) t.join();
  SysError first = 0;
  for (std::size_t w = 0; w < workers; ++w) {
    changed.insert(changed.end(), parts[w].begin(), parts[w].end());
    if (!first) first = errors[w];
  }
  changedNow = changed.size() > before;
  return first;
}

}  // namespace

SysError setClassOfProcess(int handle, int pid, const SchedSetting& setting, OwnAutogroup& group) {
  UniqueFd taskDir;
  if (SysError e = openDirOf(handle, pid, "task", taskDir)) return e;
  const KernelFeatures kernel = kernelFeatures();
  // The group first: a raise it refuses, the threads would refuse too, and
  // nothing has changed yet.
  const int groupNiceBefore = group.nice();
  if (SysError e = group.setNice(setting.nice)) return e;
  constexpr int kMostPasses = 16;
  std::vector<int> tids;
  std::vector<Changed> changed;  // each thread changed, with its former setting
  for (int pass = 0; pass < kMostPasses; ++pass) {
    if (SysError e = listThreads(taskDir.get(), tids)) return e;
    if (pass == 0 && testhooks::afterThreadsListed) testhooks::afterThreadsListed(pid, tids);
    bool changedNow = false;
    SysError e = 0;
    try {
      e = passOver(kernel, taskDir.get(), pid, tids, setting, changed, changedNow);
    } catch (const std::bad_alloc&) {
      e = ENOMEM;
    }
    if (e) {
      restore(kernel, taskDir.get(), pid, changed);  // all or nothing, where going back is allowed
      (void)group.setNice(groupNiceBefore);
      return e;
    }
    if (!changedNow) return 0;
  }
  (void)group.setNice(groupNiceBefore);
  return EAGAIN;  // threads kept coming with another setting
}

SysError openDirOf(int handle, int pid, const char* sub, UniqueFd& out) {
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
    return handleAlive(handle) ? EACCES : ESRCH;
  }
  if (!handleAlive(handle)) return ESRCH;
  out = std::move(dir);
  return 0;
}

}  // namespace platform
