// The facts of the machine the services run on, in one place: what the kernel
// offers and a filter lets this process use, the cores it may use, its clock
// tick and its PID limit.
//
// What the running kernel offers, and what a sandbox's system call filter lets
// this process use of it: a call the filter refuses is a call the kernel does
// not have. Each use has a path for kernels without it (Debian 12 runs Linux
// 6.1; containers filter the pidfd calls), and a test switch
// (testhooks::olderKernel) makes the backend take the 6.1 paths here too.
#pragma once

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "../backend.h"

#ifndef PIDFD_THREAD
#define PIDFD_THREAD O_EXCL  // a pidfd for one thread (Linux 6.9)
#endif

namespace platform {

// The file system type of a pidfd on pidfs (PID_FS_MAGIC, Linux 6.9).
inline constexpr long kPidfsMagic = 0x50494446;
// The file system type of /proc (PROC_SUPER_MAGIC).
inline constexpr unsigned long kProcSuperMagic = 0x9fa0;

// Whether fd is a file or directory of a proc file system.
bool onProcfs(int fd);

struct KernelFeatures {
  // pidfd_open and pidfd_send_signal (5.3) both usable: processes are held by
  // pidfds. Without them, by their /proc directories, and only the three
  // below 6.9's are off too.
  bool pidfds = false;
  bool pidfdSignal = false;   // pidfd_send_signal (5.1), which takes a /proc/PID directory too
  bool schedAttr = false;     // sched_setattr and sched_getattr (3.14)
  bool threadPidfds = false;  // PIDFD_THREAD: a pidfd that pins one thread (6.9)
  bool pidfs = false;         // pidfds on pidfs, whose inode numbers are never reused (6.9)
  bool pidfdInfo = false;     // PIDFD_GET_INFO: a process's credentials from its pidfd (6.13)
};

// Each probed until the kernel answers it (a transient failure, such as too
// many open files, is asked again at the next call and counts as absent for
// this one); the three of 6.9 and later none while testhooks::olderKernel is
// set.
KernelFeatures kernelFeatures();

// How many cores this process may run on (its affinity), at least 1.
std::size_t usableCores();

// The boot clock in the ticks /proc counts start times in (USER_HZ).
std::uint64_t ticksNow();

// The highest PID the kernel gives now (pid_max, read through procFd on every
// call, since it may be raised while the program runs); PID_MAX_LIMIT where
// it cannot be read.
int pidMax(int procFd);

// struct sched_attr as sched_setattr and sched_getattr (Linux 3.14) take it,
// its first version.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};
static_assert(sizeof(SchedAttr) == 48, "SCHED_ATTR_SIZE_VER0");
inline constexpr std::uint64_t kResetOnForkFlag = 0x01;  // SCHED_FLAG_RESET_ON_FORK

// The part of struct pidfd_info (Linux 6.13) that is read here.
struct PidfdInfo {
  std::uint64_t mask;
  std::uint64_t cgroupid;
  std::uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
  std::int32_t exitCode;
};
static_assert(sizeof(PidfdInfo) == 64, "PIDFD_INFO_SIZE_VER0");
inline constexpr unsigned long kPidfdGetInfo = _IOWR(0xFF, 11, PidfdInfo);
inline constexpr std::uint64_t kPidfdInfoCreds = 1ULL << 1;

// Whether an error is the system running short of descriptors or memory: it
// says nothing of the process asked about, and is never taken for an answer.
inline bool outOfResources(SysError e) {
  return e == EMFILE || e == ENFILE || e == ENOMEM;
}

// The /proc directory descriptor. Opened at first use and again on a later
// call after a failure; -1 with error set while it cannot be opened.
int procDirFd(SysError& error);

// Whether procFd is the /proc of this process's machine: 0 when /proc shows this process's own PID namespace;
// ENOTSUP when it shows another, whose PIDs are not this process's, and nothing may be opened by them; an
// error of the system (too many open files) when it cannot tell.
SysError procIsOwn(int procFd);

}  // namespace platform
