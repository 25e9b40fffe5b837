#include "host.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fd.h"
#include "pidhandle.h"
#include "procfs.h"
#include "procparse.h"
#include "testhooks.h"

namespace platform {

namespace {

enum Known : int { kUnknown, kYes, kNo };

// What a failed probe says of the kernel: only a refusal of the request
// itself (no such call, flag or ioctl, or a filter's EPERM on a call the
// kernel never refuses a process about itself) is an answer. Running out of
// descriptors or memory for a moment says nothing, and is asked again.
Known fromFailure(int error) {
  return error == ENOSYS || error == EINVAL || error == ENOTTY || error == EOPNOTSUPP || error == EPERM
             ? kNo
             : kUnknown;
}

std::atomic<int> pidfdOpens{kUnknown}, pidfdSignals{kUnknown}, schedAttrs{kUnknown};
std::atomic<int> threadPidfds{kUnknown}, pidfs{kUnknown}, pidfdInfo{kUnknown};

void probeCalls() {
  if (pidfdSignals.load() == kUnknown) {
    // A filter answers before the kernel looks at the descriptor: EBADF is
    // the kernel's own answer, so the call is there.
    long r = syscall(SYS_pidfd_send_signal, -1, 0, nullptr, 0);
    pidfdSignals.store(r == 0 || errno == EBADF ? kYes : fromFailure(errno));
  }
  if (schedAttrs.load() == kUnknown) {
    // This thread's own setting, written back unchanged: allowed to any
    // thread, so a refusal is a filter's.
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) != 0) {
      schedAttrs.store(fromFailure(errno));
    } else {
      attr.size = sizeof attr;
      schedAttrs.store(syscall(SYS_sched_setattr, 0, &attr, 0u) == 0 ? kYes : fromFailure(errno));
    }
  }
  if (pidfdOpens.load() == kUnknown) {
    UniqueFd self(pidfdOpen(getpid()));
    pidfdOpens.store(self ? kYes : fromFailure(errno));
  }
}

void probePidfdFeatures() {
  if (threadPidfds.load() != kUnknown && pidfs.load() != kUnknown && pidfdInfo.load() != kUnknown) return;
  UniqueFd self(pidfdOpen(getpid()));
  if (!self) return;  // of the moment: pidfd_open itself answered before
  if (threadPidfds.load() == kUnknown) {
    UniqueFd thread(pidfdOpen(getpid(), PIDFD_THREAD));
    threadPidfds.store(thread ? kYes : fromFailure(errno));
  }
  if (pidfs.load() == kUnknown) {
    struct statfs fs {};
    if (fstatfs(self.get(), &fs) == 0) pidfs.store(fs.f_type == kPidfsMagic ? kYes : kNo);
  }
  if (pidfdInfo.load() == kUnknown) {
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    pidfdInfo.store(ioctl(self.get(), kPidfdGetInfo, &info) == 0 ? kYes : fromFailure(errno));
  }
}

}  // namespace

KernelFeatures kernelFeatures() {
  probeCalls();
  KernelFeatures f;
  f.pidfdSignal = pidfdSignals.load() == kYes;
  f.schedAttr = schedAttrs.load() == kYes;
  f.pidfds = f.pidfdSignal && pidfdOpens.load() == kYes;
  if (!f.pidfds || testhooks::olderKernel) return f;
  probePidfdFeatures();
  f.threadPidfds = threadPidfds.load() == kYes;
  f.pidfs = pidfs.load() == kYes;
  f.pidfdInfo = pidfdInfo.load() == kYes;
  return f;
}

std::size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(CPU_COUNT(&set) > 1 ? CPU_COUNT(&set) : 1);
}

std::uint64_t ticksNow() {
  static const long perSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * static_cast<std::uint64_t>(perSecond) +
         static_cast<std::uint64_t>(ts.tv_nsec) / (1000000000ULL / static_cast<std::uint64_t>(perSecond));
}

int pidMax(int procFd) {
  constexpr int kPidMaxLimit = 4194304;  // PID_MAX_LIMIT: pid_max can never be raised past it
  if (procFd < 0) return kPidMaxLimit;
  char buf[32];
  std::size_t n = 0;
  if (readSmallFile(procFd, "sys/kernel/pid_max", buf, sizeof buf, n) != 0) return kPidMaxLimit;
  auto value = parseNumberFile(std::string_view(buf, n));
  return value && *value > 0 && *value <= kPidMaxLimit ? static_cast<int>(*value) : kPidMaxLimit;
}

namespace {
std::atomic<int> cached{-1};  // the /proc directory, once opened
}  // namespace

bool onProcfs(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && static_cast<unsigned long>(fs.f_type) == kProcSuperMagic;
}

int procDirFd(SysError& error) {
  int fd = cached.load();
  if (fd >= 0) return fd;
  fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Something else mounted over /proc (an empty tmpfs in a sandbox) is no
  // process table: an empty list would say there are no processes.
  errno = 0;
  if (!onProcfs(fd)) {
    error = outOfResources(errno) ? errno : ENOTSUP;
    close(fd);
    return -1;
  }
  int expected = -1;
  if (!cached.compare_exchange_strong(expected, fd)) {
    close(fd);
    return expected;
  }
  return fd;
}

SysError procIsOwn(int procFd) {
  char buf[32];
  ssize_t n = readlinkat(procFd, "self", buf, sizeof buf - 1);
  if (n <= 0) return ENOTSUP;  // this process is not even visible there
  auto seen = parsePid(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!seen || *seen != getpid()) return ENOTSUP;
  // The numbers can coincide: a process whose PID is the same in its own
  // namespace and in an outer one whose /proc it sees. That /proc lists it
  // with a PID for each namespace between them; its own, with one.
  // Read whole: the Groups line before it has no bound (a user of thousands
  // of groups pushes it far past any buffer).
  std::string status;
  if (SysError e = readWholeFile(procFd, "self/status", status)) return outOfResources(e) ? e : ENOTSUP;
  try {
    auto pids = parseNsPids(status);
    return pids && pids->size() == 1 && pids->front() == getpid() ? 0 : ENOTSUP;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

namespace testhooks {
void forgetProcDirectory() {
  int fd = cached.exchange(-1);
  if (fd >= 0) close(fd);
}

void forgetKernelFeatures() {
  for (auto* known : {&pidfdOpens, &pidfdSignals, &schedAttrs, &threadPidfds, &pidfs, &pidfdInfo})
    known->store(kUnknown);
}
}  // namespace testhooks

}  // namespace platform
