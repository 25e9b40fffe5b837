// The Linux backend: the live process table under /proc, and pidfds.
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
#include "consent.h"
#include "kernel.h"
#include "priority.h"
#include "procfs.h"
#include "reschedule.h"
#include "testhooks.h"

namespace platform {

namespace {

constexpr int kPidMaxLimit = 4194304;  // PID_MAX_LIMIT: pid_max can never be raised past it

bool callerHasSysNice() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_NICE)].effective & CAP_TO_MASK(CAP_SYS_NICE)) != 0;
}

// The real and effective uid of the process behind pidfd: from the pidfd
// itself where the kernel offers it, else from /proc, re-checking afterwards
// that the pidfd's process still held the PID while its status was read.
// False with errno set when they cannot be read.
bool uidsOf(int pidfd, int pid, uid_t& realUid, uid_t& effUid) {
  if (kernelFeatures().pidfdInfo) {
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    if (ioctl(pidfd, kPidfdGetInfo, &info) == 0) {
      realUid = info.ruid;
      effUid = info.euid;
      return true;
    }
    if (errno == ESRCH) return false;
  }
  int procFd = procDirFd();
  if (procFd < 0) return false;
  char path[48];
  std::snprintf(path, sizeof path, "%d/status", pid);
  char buf[4096];
  ssize_t n = readSmallFile(procFd, path, buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = '\0';
  if (!pidfdAlive(pidfd)) {
    errno = ESRCH;
    return false;
  }
  const char* at = std::strstr(buf, "\nUid:");
  unsigned long r = 0, e = 0;
  if (!at || std::sscanf(at + 5, "%lu %lu", &r, &e) != 2) {
    errno = EIO;
    return false;
  }
  realUid = static_cast<uid_t>(r);
  effUid = static_cast<uid_t>(e);
  return true;
}

// The kernel's own rule for changing another process's scheduling: the
// caller's effective uid is the target's real or effective uid, or the caller
// holds CAP_SYS_NICE. Checked when the process is opened, so that a refused
// open changes nothing. False with errno set: EPERM when refused, another
// value when the system could not tell.
bool mayReschedule(int pidfd, int pid) {
  if (callerHasSysNice()) return true;
  uid_t realUid, effUid;
  if (!uidsOf(pidfd, pid, realUid, effUid)) return false;
  uid_t me = geteuid();
  if (realUid == me || effUid == me) return true;
  errno = EPERM;
  return false;
}

// errno-style result to the backend's convention: true, or false with errno set.
bool succeeded(int error) {
  errno = error;
  return error == 0;
}

// After a right was refused (errno EPERM): whether consent can be asked for
// it instead. errno stays as it was when it cannot.
bool grantedWithConsent() {
  if (errno != EPERM) return false;
  bool available = consent::available();
  errno = EPERM;
  return available;
}

class LinuxBackend final : public ProcessBackend {
 public:
  bool readTable(std::vector<ProcessRecord>& out) override {
    int procFd = procDirFd();
    if (procFd < 0) return false;
    return readProcessTable(procFd, out);
  }

  int openProcess(int pid, DWORD access, const ListedIdentity* listed) override {
    int procFd = procDirFd();
    if (procFd < 0) return -1;
    // PIDs read from another namespace's /proc name other processes here.
    if (procIsForeign(procFd)) {
      errno = ENOTSUP;
      return -1;
    }
    UniqueFd fd;
    if (listed && listed->pin) {
      // The snapshot pinned this very process: use its pidfd, never the PID.
      fd.reset(fcntl(static_cast<const PidfdPin*>(listed->pin)->fd(), F_DUPFD_CLOEXEC, 0));
      if (!fd) return -1;
    } else {
      fd.reset(pidfdOpen(pid));
      if (!fd) return -1;
      // The pidfd pins the process we opened; the start time tells whether it
      // is the one the snapshot listed (exactly, since any process that
      // started in the same tick as a listed one was pinned). Reading it before
      // the liveness probe below means a process that died in between cannot
      // lend us a successor's time.
      if (listed) {
        auto start = readStartTime(procFd, pid);
        if (!start) return -1;
        if (*start != listed->startTime) {
          errno = ESRCH;
          return -1;
        }
      }
    }
    // A right the system refuses this user is granted where consent can be
    // asked for it: the act then asks, and fails as a refusal without it.
    if (syscall(SYS_pidfd_send_signal, fd.get(), 0, nullptr, 0) != 0) {
      if (errno == ESRCH) return -1;
      if ((access & PROCESS_TERMINATE) && !grantedWithConsent()) return -1;
    }
    if ((access & PROCESS_SET_INFORMATION) && !mayReschedule(fd.get(), pid) && !grantedWithConsent())
      return -1;
    // Reading the executable's path is checked when it is read: the kernel's
    // own rule for /proc/PID/exe decides.
    return fd.release();
  }

  bool terminate(int token, int pid, unsigned exitCode) override {
    if (pid == getpid()) _exit(static_cast<int>(exitCode));
    if (syscall(SYS_pidfd_send_signal, token, SIGKILL, nullptr, 0) == 0) return true;
    if (errno != EPERM) return false;
    return succeeded(consent::terminate(token));
  }

  bool setPriorityClass(int token, int pid, DWORD priorityClass) override {
    auto setting = settingForClass(priorityClass);
    if (!setting) {
      errno = EINVAL;
      return false;
    }
    if (setClassOfProcess(token, pid, *setting)) return true;
    // Another user's process, or a raise that needs privilege.
    if (errno != EPERM && errno != EACCES) return false;
    return succeeded(consent::setPriorityClass(token, priorityClass));
  }

  bool imagePath(int token, int pid, std::string& out) override {
    UniqueFd dir = openDirOf(token, pid, "");
    if (!dir) return false;
    if (readExePath(dir.get(), out)) return true;
    if (errno == ENOENT) errno = ESRCH;  // a kernel thread has no executable
    return false;
  }

  Sameness sameProcess(int tokenA, int pidA, int tokenB, int pidB) override {
    if (pidA != pidB) return Sameness::Different;
    if (kernelFeatures().pidfs) {
      struct stat a {
      }, b{};
      if (fstat(tokenA, &a) != 0 || fstat(tokenB, &b) != 0) return Sameness::Unknown;
      return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? Sameness::Same : Sameness::Different;
    }
    // Every pidfd shares one inode here. A process keeps its PID until it is
    // reaped, and a reaped one never comes back: two pidfds of one PID that
    // both held it at one moment are one process; one that still holds it
    // after the other was seen reaped is another.
    bool a1 = pidfdAlive(tokenA), b2 = pidfdAlive(tokenB), a3 = pidfdAlive(tokenA);
    if (a1 && b2 && a3) return Sameness::Same;
    if ((!a1 && b2) || (!b2 && a3)) return Sameness::Different;
    if (!a3 && pidfdAlive(tokenB)) return Sameness::Different;
    errno = ESRCH;  // both reaped: nothing tells them apart any more
    return Sameness::Unknown;
  }

  bool exitCode(int token, int pid, DWORD& code) override {
    UniqueFd dir = openDirOf(token, pid, "");
    if (!dir) return false;
    char buf[1024];
    ssize_t n = readSmallFile(dir.get(), "stat", buf, sizeof buf - 1);
    if (n <= 0) {
      if (n == 0 || errno == ENOENT) errno = ESRCH;
      return false;
    }
    buf[n] = '\0';
    const char* close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ') {
      errno = EIO;
      return false;
    }
    if (close[2] != 'Z') {
      code = STILL_ACTIVE;
      return true;
    }
    // Field 52, the wait status a zombie leaves for its parent (Linux 3.5).
    const char* field = close + 2;  // field 3
    for (int i = 3; i < 52 && field; ++i) {
      field = std::strchr(field, ' ');
      if (field) ++field;
    }
    int status = field ? std::atoi(field) : 0;
    code = WIFSIGNALED(status) ? 128 + static_cast<DWORD>(WTERMSIG(status))
                               : static_cast<DWORD>(WEXITSTATUS(status));
    return true;
  }

  bool ownerOf(int token, int pid, std::uint32_t& uid) override {
    uid_t realUid, effUid;
    if (!uidsOf(token, pid, realUid, effUid)) return false;
    uid = effUid;
    return true;
  }

  // Through the system's user database, as ps and every other tool name
  // users, but never waiting on it for long.
  bool accountName(std::uint32_t uid, std::string& name) override {
    int error = AccountNames::system().nameOf(uid, name);
    errno = error;
    return error == 0;
  }

  void closeProcess(int token) override { close(token); }

  void sleep(DWORD milliseconds) override {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  // Read on every call: pid_max may be raised while the program runs.
  int maxPid() override {
    int value = 0;
    if (int procFd = procDirFd(); procFd >= 0) {
      char buf[32];
      ssize_t n = readSmallFile(procFd, "sys/kernel/pid_max", buf, sizeof buf - 1);
      if (n > 0) {
        buf[n] = '\0';
        value = std::atoi(buf);
      }
    }
    return value > 0 && value <= kPidMaxLimit ? value : kPidMaxLimit;
  }
};

}  // namespace

ProcessBackend& systemBackend() {
  static LinuxBackend instance;
  return instance;
}

}  // namespace platform
