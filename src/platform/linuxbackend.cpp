// The default backend: the live Linux process table and pidfd.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "backend.h"
#include "priority.h"
#include "procfs.h"

namespace platform {

namespace {

int pidfdOpen(int pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Reads "Uid:" (real, effective) or "CapEff:" lines from a status file.
bool readStatusLine(int procFd, const std::string& path, const char* key, std::string& value) {
  int fd = openat(procFd, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* at = std::strstr(buf, key);
  if (!at) return false;
  at += std::strlen(key);
  const char* end = std::strchr(at, '\n');
  value.assign(at, end ? end : buf + n);
  return true;
}

bool callerHasSysNice() {
  std::string caps;
  if (!readStatusLine(procDirFd(), "self/status", "CapEff:", caps)) return false;
  unsigned long long mask = std::strtoull(caps.c_str(), nullptr, 16);
  return (mask >> 23) & 1ULL;  // CAP_SYS_NICE
}

// The kernel's own rule for changing another process's scheduling: the
// caller's effective uid is the target's real or effective uid, or the caller
// holds CAP_SYS_NICE. Checked when the process is opened, so that a refused
// open changes nothing.
bool mayReschedule(int pid) {
  if (callerHasSysNice()) return true;
  std::string uids;
  if (!readStatusLine(procDirFd(), std::to_string(pid) + "/status", "Uid:", uids)) return false;
  unsigned long realUid = 0, effUid = 0;
  if (std::sscanf(uids.c_str(), "%lu %lu", &realUid, &effUid) != 2) return false;
  uid_t me = geteuid();
  return realUid == me || effUid == me;
}

bool applyToThread(int tid, const SchedSetting& s) {
  sched_param param{};
  param.sched_priority = s.rtPriority;
  if (sched_setscheduler(tid, s.policy, &param) != 0) return false;
  if (s.policy == SCHED_OTHER && setpriority(PRIO_PROCESS, static_cast<id_t>(tid), s.nice) != 0) return false;
  return true;
}

class LinuxBackend final : public ProcessBackend {
 public:
  bool readTable(std::vector<ProcessRecord>& out) override {
    if (procDirFd() < 0) return false;
    return readProcessTable(procDirFd(), out);
  }

  int openProcess(int pid, DWORD access, std::uint64_t expectedStart) override {
    int fd = pidfdOpen(pid);
    if (fd < 0) return -1;
    // The pidfd pins the process we opened; the start time tells whether it is
    // the one the snapshot listed. Reading it before the liveness probe below
    // means a process that died in between cannot lend us a successor's time.
    if (expectedStart != 0 && readStartTime(procDirFd(), pid) != expectedStart) {
      close(fd);
      errno = ESRCH;
      return -1;
    }
    if (pidfdSignal(fd, 0) != 0 && (errno == ESRCH || (access & PROCESS_TERMINATE))) {
      int saved = errno;
      close(fd);
      errno = saved;
      return -1;
    }
    if ((access & PROCESS_SET_INFORMATION) && !mayReschedule(pid)) {
      close(fd);
      errno = EPERM;
      return -1;
    }
    return fd;
  }

  bool terminate(int token, int pid, unsigned exitCode) override {
    if (pid == getpid()) _exit(static_cast<int>(exitCode));
    return pidfdSignal(token, SIGKILL) == 0;
  }

  bool setPriorityClass(int token, int pid, DWORD priorityClass) override {
    auto setting = settingForClass(priorityClass);
    if (!setting) {
      errno = EINVAL;
      return false;
    }
    std::string path = std::to_string(pid) + "/task";
    int taskFd = openat(procDirFd(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (taskFd < 0) return false;
    DIR* dir = fdopendir(taskFd);
    if (!dir) {
      close(taskFd);
      return false;
    }
    std::vector<int> tids;
    while (dirent* d = readdir(dir)) {
      int tid = std::atoi(d->d_name);
      if (tid > 0) tids.push_back(tid);
    }
    closedir(dir);
    // The task list is only ours while the pidfd's process still runs.
    if (pidfdSignal(token, 0) != 0 && errno == ESRCH) return false;
    for (int tid : tids) {
      if (applyToThread(tid, *setting)) continue;
      if (errno == ESRCH) continue;  // that thread ended meanwhile
      return false;
    }
    return true;
  }

  void closeProcess(int token) override { close(token); }

  void sleep(DWORD milliseconds) override {
    timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

ProcessBackend& linuxBackend() {
  static LinuxBackend instance;
  return instance;
}

}  // namespace platform
