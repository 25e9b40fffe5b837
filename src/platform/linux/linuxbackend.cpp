// The Linux backend: the live process table under /proc, and handles that
// hold one process each (pidhandle.h).
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "../backend.h"
#include "accounts.h"
#include "autogroup.h"
#include "consent.h"
#include "host.h"
#include "pidhandle.h"
#include "priority.h"
#include "procfs.h"
#include "proctable.h"
#include "reschedule.h"
#include "testhooks.h"

namespace platform {

namespace {

bool callerHasSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The kernel's own rule for changing another process's scheduling: the
// caller's effective uid is the target's real or effective uid, or the caller
// holds CAP_SYS_NICE. Checked when the process is opened, so that a refused
// open changes nothing. EPERM when refused, another error when the system
// could not tell.
SysError mayReschedule(int handle, int pid) {
  if (callerHasSysNice()) return 0;
  StatusFields ids;
  if (SysError e = readUids(handle, pid, ids)) return e;
  uid_t me = geteuid();
  return ids.realUid == me || ids.effectiveUid == me ? 0 : EPERM;
}

// The executable's path, read through a live thread where the leader has
// ended: the kernel shows none for a zombie leader.
SysError exePathOfLiveThread(int pidDir, std::string& out) {
  UniqueFd task(openat(pidDir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!task) return errno;
  std::vector<int> tids;
  if (SysError e = listThreads(task.get(), tids)) return e;
  for (int tid : tids) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", tid);
    UniqueFd thread(openat(task.get(), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (thread && readExePath(thread.get(), out) == 0) return 0;
  }
  return ENOENT;
}

// Whether this caller may signal the process: the kernel's own answer to
// signal 0, through the handle. 0, EPERM, or ESRCH when it has gone.
SysError maySignal(int handle, int pid) {
  return signalProcess(handle, pid, 0);
}

// Consent is asked of the helper, which takes a pidfd: where a filter
// refuses pidfds, none is asked.
bool consentCanBeAsked() {
  return kernelFeatures().pidfds && consent::available();
}

// A right the system refused (EPERM) is granted where consent can be asked
// for it instead: the act then asks, and fails as a refusal without it.
SysError unlessConsentCanBeAsked(SysError refused) {
  return refused == EPERM && consentCanBeAsked() ? 0 : refused;
}

class LinuxBackend final : public ProcessBackend {
 public:
  SysError readTable(std::vector<ProcessRecord>& out) override {
    SysError error = 0;
    int procFd = procDirFd(error);
    if (procFd < 0) return error;
    return readProcessTable(procFd, out);
  }

  SysError openProcess(int pid, DWORD access, const ListedIdentity* listed, int& token) override {
    SysError error = 0;
    int procFd = procDirFd(error);
    if (procFd < 0) return error;
    // PIDs read from another namespace's /proc name other processes here.
    if (SysError e = procIsOwn(procFd)) return e;
    UniqueFd fd;
    if (listed && listed->pin) {
      // The snapshot pinned this very process: use its handle, never the PID.
      fd.reset(fcntl(static_cast<const HandlePin*>(listed->pin)->fd(), F_DUPFD_CLOEXEC, 0));
      if (!fd) return errno;
    } else {
      if (SysError e = openHandle(procFd, pid, fd)) return e;
      // The handle holds the process we opened; the start time tells whether
      // it is the one the snapshot listed (exactly, since any process that
      // started in the same tick as a listed one was pinned). Reading it
      // before the liveness probe below means a process that died in between
      // cannot lend us a successor's time.
      if (listed) {
        std::uint64_t start = 0;
        if (SysError e = readStartTime(procFd, pid, start)) return e;
        if (start != listed->startTime) return ESRCH;
      }
    }
    if (!handleAlive(fd.get())) return ESRCH;
    if (access & PROCESS_TERMINATE)
      if (SysError refused = unlessConsentCanBeAsked(maySignal(fd.get(), pid))) return refused;
    if (access & PROCESS_SET_INFORMATION)
      if (SysError refused = unlessConsentCanBeAsked(mayReschedule(fd.get(), pid))) return refused;
    // Reading the executable's path is checked when it is read: the kernel's
    // own rule for /proc/PID/exe decides.
    token = fd.release();
    return 0;
  }

  SysError terminate(int token, int pid, unsigned exitCode) override {
    if (pid == getpid()) _exit(static_cast<int>(exitCode));
    // Signalling a process that has ended succeeds and does nothing: it is
    // refused as the original platform refuses ending an ended process.
    if (!handleAlive(token)) return ESRCH;  // reaped: gone, not merely ended
    if (allThreadsEnded(token)) return EACCES;
    // A kernel thread, and the init of our own PID namespace (a container's,
    // a sandbox's, the machine's), take no SIGKILL: refused, as the original
    // platform refuses ending its system processes, never said done.
    if (SysError e = signalWouldBeDiscarded(token, pid)) return e;
    SysError e = signalProcess(token, pid, SIGKILL);
    if (e != EPERM || !kernelFeatures().pidfds) return e;
    return consent::terminate(token);
  }

  SysError setPriorityClass(int token, int pid, DWORD priorityClass) override {
    auto setting = settingForClass(priorityClass);
    if (!setting) return EINVAL;
    // An ended process has no thread left to change: refused as Kill refuses
    // it, locally, without asking anyone's consent for nothing.
    if (!handleAlive(token)) return ESRCH;
    if (allThreadsEnded(token)) return EACCES;
    OwnAutogroup group;
    if (SysError e = OwnAutogroup::find(token, pid, group)) return e;
    SysError e = setClassOfProcess(token, pid, *setting, group);
    // Another user's process, or a raise that needs privilege.
    if ((e != EPERM && e != EACCES) || !kernelFeatures().pidfds) return e;
    // The helper may not open the user's own process's group, which the
    // user may: it is passed along where the group is the process's alone.
    return consent::setPriorityClass(token, priorityClass, group ? group.fd() : -1);
  }

  SysError imagePath(int token, int pid, std::string& out) override {
    UniqueFd dir;
    if (SysError e = openDirOf(token, pid, "", dir)) return e;
    SysError e = readExePath(dir.get(), out);
    if (e == ENOENT && !allThreadsEnded(token)) e = exePathOfLiveThread(dir.get(), out);
    return e == ENOENT ? ESRCH : e;  // a kernel thread has no executable
  }

  SysError sameProcess(int tokenA, int pidA, int tokenB, int pidB, bool& same) override {
    same = false;
    if (pidA != pidB) return 0;
    if (kernelFeatures().pidfs && !isProcDirectory(tokenA) && !isProcDirectory(tokenB)) {
      struct stat a {
      }, b{};
      if (fstat(tokenA, &a) != 0 || fstat(tokenB, &b) != 0) return errno;
      same = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      return 0;
    }
    // Every pidfd shares one inode here. A process keeps its PID until it is
    // reaped, and a reaped one never comes back: two pidfds of one PID that
    // both held it at one moment are one process; one that still holds it
    // after the other was seen reaped is another.
    bool a1 = handleAlive(tokenA), b2 = handleAlive(tokenB), a3 = handleAlive(tokenA);
    if (a1 && b2 && a3) {
      same = true;
      return 0;
    }
    if ((!a1 && b2) || (!b2 && a3)) return 0;
    if (!a3 && handleAlive(tokenB)) return 0;
    return ESRCH;  // both reaped: nothing tells them apart any more
  }

  SysError exitCode(int token, int pid, DWORD& code) override {
    UniqueFd dir;
    if (SysError e = openDirOf(token, pid, "", dir)) return e;
    bool ended = allThreadsEnded(token);  // before the line: its exit status is then the last
    StatLine stat;
    if (SysError e = readStat(dir.get(), "stat", pid, stat)) return e;
    if (!ended) {
      code = STILL_ACTIVE;
      return 0;
    }
    int status = stat.fields.exitStatus.value_or(0);
    code = WIFSIGNALED(status) ? 128 + static_cast<DWORD>(WTERMSIG(status))
                               : static_cast<DWORD>(WEXITSTATUS(status));
    return 0;
  }

  SysError ownerOf(int token, int pid, std::uint32_t& uid) override {
    StatusFields ids;
    if (SysError e = readUids(token, pid, ids)) return e;
    uid = ids.effectiveUid;
    return 0;
  }

  // Through the system's user database, as ps and every other tool name
  // users, but never waiting on it for long.
  SysError accountName(std::uint32_t uid, std::string& name) override {
    return AccountNames::system().nameOf(uid, name);
  }

  void closeProcess(int token) override { close(token); }

  void sleep(DWORD milliseconds) override {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  int maxPid() override {
    SysError error = 0;
    return pidMax(procDirFd(error));
  }
};

}  // namespace

ProcessBackend& systemBackend() {
  static LinuxBackend instance;
  return instance;
}

}  // namespace platform
