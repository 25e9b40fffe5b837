#include "pidhandle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "host.h"
#include "procfs.h"

namespace platform {

int pidfdOpen(int pid, unsigned flags) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

bool pidfdAlive(int pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH;
}

SysError openHandle(int procFd, int pid, UniqueFd& out) {
  if (kernelFeatures().pidfds) {
    out.reset(pidfdOpen(pid));
    return out ? 0 : errno;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%d", pid);
  out.reset(openat(procFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out) return 0;
  return errno == ENOENT ? ESRCH : errno;
}

bool isProcDirectory(int handle) {
  return onProcfs(handle);  // a pidfd is on pidfs, or an anonymous inode
}

bool handleAlive(int handle) {
  // pidfd_send_signal takes a /proc/PID directory as well.
  if (!isProcDirectory(handle) || kernelFeatures().pidfdSignal) return pidfdAlive(handle);
  return faccessat(handle, "stat", F_OK, 0) == 0 || (errno != ENOENT && errno != ESRCH);
}

bool allThreadsEnded(int handle) {
  if (!isProcDirectory(handle)) {
    // A pidfd is readable then, and only then.
    pollfd p{handle, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }
  // The leader stays counted among the threads until it is reaped: a zombie
  // leader counted alone is the whole process ended.
  char line[1024];
  std::size_t n = 0;
  if (SysError e = readSmallFile(handle, "stat", line, sizeof line, n)) return e == ENOENT || e == ESRCH;
  if (n == 0) return true;
  auto fields = parseStat(std::string_view(line, n));
  return fields && (fields->state == 'Z' || fields->state == 'X') && fields->threads <= 1;
}

SysError signalProcess(int handle, int pid, int sig) {
  if (!isProcDirectory(handle) || kernelFeatures().pidfdSignal)
    return syscall(SYS_pidfd_send_signal, handle, sig, nullptr, 0) == 0 ? 0 : errno;
  if (!handleAlive(handle)) return ESRCH;
  return kill(pid, sig) == 0 ? 0 : errno;
}

}  // namespace platform
