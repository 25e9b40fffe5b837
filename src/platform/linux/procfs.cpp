// Reading one process under /proc.
#include "procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include "host.h"
#include "pidhandle.h"
#include "priority.h"
#include "testhooks.h"

namespace platform {

namespace {

constexpr std::size_t kCommMax = 15;  // TASK_COMM_LEN - 1: longer names are cut

bool goneErrno(SysError e) {
  return e == ENOENT || e == ESRCH;
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A process started within the tick in which the reading began could be
// followed under its PID by a newcomer of the same tick: its start time cannot
// tell the two apart. `readAt` is the clock read before any of the process's
// fields, so a successor that took the PID after they were read started at
// readAt or later; the margin covers the tick boundary.
bool startTimeIsAmbiguous(std::uint64_t startTime, std::uint64_t readAt) {
  return startTime + 2 > readAt;
}

// The whole name behind a cut comm, from the executable's file name, which the
// process cannot write itself (argv[0] it can), read through the process's own
// /proc directory so that it comes from the same process as the stat fields.
std::string lookUpFullName(int pidDir, std::string_view comm) {
  std::string exe;
  if (readExePath(pidDir, exe) != 0) exe.clear();  // unreadable: the cut name stays
  return chooseName(comm, exe);
}

// What a failure to read one process says: running out of descriptors or
// memory stops the whole table; anything else leaves the process out.
SysError outOrStop(SysError e) {
  return outOfResources(e) ? e : ESRCH;
}

SysError fillFromStat(const StatFields& fields, int pid, ProcessRecord& out) {
  if (!isListable(fields, pid)) return ESRCH;
  std::memset(&out.entry, 0, sizeof out.entry);
  out.entry.dwSize = sizeof(PROCESSENTRY32);
  out.entry.th32ProcessID = static_cast<DWORD>(pid);
  out.entry.th32ParentProcessID = static_cast<DWORD>(fields.ppid);
  out.entry.cntThreads = static_cast<DWORD>(fields.threads);
  out.entry.pcPriClassBase = basePriority(fields.policy, fields.nice);
  out.startTime = fields.startTime;
  out.pin.reset();
  return 0;
}

void setName(ProcessRecord& out, std::string_view name) {
  std::size_t len = std::min(name.size(), MAX_PATH - 1);
  std::memcpy(out.entry.szExeFile, name.data(), len);
  out.entry.szExeFile[len] = '\0';
}

// The careful read, for the few processes that need it: the process is held
// first, then every field is read through one /proc/PID directory that the
// held process had, so that all come from that one process whatever took the
// PID since the quick read. The handle is kept as the pin where the start
// time cannot identify the process. Where pidfds cannot be had, the handle is
// that directory itself.
SysError readExactly(int procFd, int pid, std::uint64_t readAt, ProcessRecord& out, bool& noHandle) {
  noHandle = false;
  UniqueFd pin;
  if (SysError e = openHandle(procFd, pid, pin)) {
    noHandle = e != ESRCH && !outOfResources(e);
    return outOrStop(e);
  }
  UniqueFd dir;
  if (isProcDirectory(pin.get())) {
    dir.reset(fcntl(pin.get(), F_DUPFD_CLOEXEC, 0));
  } else {
    char path[24];
    std::snprintf(path, sizeof path, "%d", pid);
    dir.reset(openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir) return outOrStop(errno);
  // The held process had the PID from before the directory was opened until
  // now, so the directory is its own.
  if (!handleAlive(pin.get())) return ESRCH;
  StatLine stat;
  if (SysError e = readStat(dir.get(), "stat", pid, stat)) return outOrStop(e);
  if (SysError e = fillFromStat(stat.fields, pid, out)) return e;
  std::string name(stat.fields.comm);
  if (name.size() == kCommMax) name = lookUpFullName(dir.get(), name);
  setName(out, name);
  if (startTimeIsAmbiguous(stat.fields.startTime, readAt))
    out.pin = std::make_shared<HandlePin>(std::move(pin));
  return 0;
}

}  // namespace

SysError readSmallFile(int dirFd, const char* path, char* buf, std::size_t size, std::size_t& length) {
  UniqueFd fd(openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  ssize_t n;
  do {
    n = read(fd.get(), buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  length = static_cast<std::size_t>(n);
  return 0;
}

SysError readWholeFile(int dirFd, const char* path, std::string& out) {
  UniqueFd fd(openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return errno;
  out.clear();
  try {
    constexpr std::size_t kChunk = 16 * 1024;
    for (;;) {
      std::size_t have = out.size();
      out.resize(have + kChunk);
      ssize_t n;
      do {
        n = read(fd.get(), out.data() + have, kChunk);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        SysError e = errno;
        out.resize(have);
        return e;
      }
      out.resize(have + static_cast<std::size_t>(n));
      if (n == 0) return 0;
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

SysError readStat(int dirFd, const char* path, int pid, StatLine& out) {
  std::size_t n = 0;
  if (SysError e = readSmallFile(dirFd, path, out.text, sizeof out.text, n)) return goneErrno(e) ? ESRCH : e;
  if (n == 0) return ESRCH;  // reaped while read
  auto fields = parseStat(std::string_view(out.text, n));
  if (!fields) return EIO;
  if (fields->pid != pid) return ESRCH;
  out.fields = *fields;
  return 0;
}

SysError signalWouldBeDiscarded(int handle, int pid) {
  if (pid == 1) return EACCES;
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  char path[32];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  StatLine stat;
  SysError e = readStat(procFd, path, pid, stat);
  if (!handleAlive(handle)) return ESRCH;  // the line read may be a successor's
  if (e) return e;
  return stat.fields.kernelThread() ? EACCES : 0;
}

SysError readUids(int handle, int pid, StatusFields& out) {
  if (kernelFeatures().pidfdInfo && !isProcDirectory(handle)) {
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    if (ioctl(handle, kPidfdGetInfo, &info) == 0) {
      out = {info.ruid, info.euid};
      return 0;
    }
    if (errno == ESRCH) return ESRCH;
  }
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  char path[48];
  std::snprintf(path, sizeof path, "%d/status", pid);
  char buf[4096];
  std::size_t n = 0;
  if (SysError e = readSmallFile(procFd, path, buf, sizeof buf, n)) {
    // Hidden (hidepid) while it lives: as the kernel's own answer from the
    // pidfd would be, the caller may not know.
    if (e == ENOENT) return handleAlive(handle) ? EACCES : ESRCH;
    return e;
  }
  if (n == 0 || !handleAlive(handle)) return ESRCH;
  auto status = parseStatus(std::string_view(buf, n));
  if (!status) return EIO;
  out = *status;
  return 0;
}

bool isListable(const StatFields& fields, int pid) {
  return fields.pid == pid && fields.threads > 0;
}

std::string chooseName(std::string_view comm, std::string_view exePath) {
  if (comm.size() == kCommMax) {
    std::string_view base = baseName(exePath);
    if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
  }
  return std::string(comm);
}

// Only the link's text, which the kernel holds: anything that reaches the file
// itself (a stat, through the link or by its path) waits on the file system
// it lives on, for good when that is a network or FUSE mount that stopped
// answering.
SysError readExePath(int pidDir, std::string& out) {
  char buf[4096];
  ssize_t n = readlinkat(pidDir, "exe", buf, sizeof buf);
  if (n < 0) return errno;
  out = exePathFromLink(std::string_view(buf, static_cast<std::size_t>(n)));
  return 0;
}

std::string exePathFromLink(std::string_view link) {
  constexpr std::string_view deleted = " (deleted)";
  if (link.size() > deleted.size() && link.ends_with(deleted)) link.remove_suffix(deleted.size());
  return std::string(link);
}

SysError readProcess(int procFd, int pid, ProcessRecord& out) {
  std::uint64_t readAt = ticksNow();  // before any field: see startTimeIsAmbiguous
  char path[48];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  StatLine stat;
  SysError e = readStat(procFd, path, pid, stat);
  if (testhooks::afterStatRead && e == 0) testhooks::afterStatRead(pid);
  if (e) return outOrStop(e);
  if (SysError gone = fillFromStat(stat.fields, pid, out)) return gone;
  // One file read whole comes from one process; more files need the careful read.
  if (startTimeIsAmbiguous(stat.fields.startTime, readAt) || stat.fields.comm.size() == kCommMax) {
    bool noHandle = false;
    SysError exact = readExactly(procFd, pid, readAt, out, noHandle);
    if (!noHandle) return exact;
    // No handle to be had for this one (a security module refuses it, say):
    // the quick read stands, under the kernel's own name, and the process is
    // known by its start time alone.
  }
  setName(out, stat.fields.comm);
  return 0;
}

SysError readStartTime(int procFd, int pid, std::uint64_t& startTime) {
  char path[48];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  StatLine stat;
  if (SysError e = readStat(procFd, path, pid, stat)) return e;
  startTime = stat.fields.startTime;
  return 0;
}

SysError listThreads(int taskDir, std::vector<int>& tids) {
  struct stat dir {};
  if (fstat(taskDir, &dir) != 0) return errno;
  // A task directory's link count is its threads and two: room for twice as
  // many entries of a seven-digit ID, so that threads started meanwhile fit.
  std::size_t size = (static_cast<std::size_t>(dir.st_nlink) + 64) * 2 * 32;
  for (int attempt = 0; attempt < 8; ++attempt, size *= 2) {
    tids.clear();
    std::vector<char> buf;
    try {
      buf.resize(size);
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    if (lseek(taskDir, 0, SEEK_SET) != 0) return errno;
    long n = syscall(SYS_getdents64, taskDir, buf.data(), buf.size());
    if (n < 0) return errno;
    try {
      for (long at = 0; at < n;) {
        auto* entry = reinterpret_cast<const dirent64*>(buf.data() + at);
        if (auto tid = parsePid(entry->d_name)) tids.push_back(*tid);
        at += entry->d_reclen;
      }
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
    if (testhooks::betweenDirectoryReads) testhooks::betweenDirectoryReads(tids);
    // Read to its end in one go when the next read finds nothing: else the
    // threads did not fit, and the whole listing is read again, larger.
    long more = syscall(SYS_getdents64, taskDir, buf.data(), buf.size());
    if (more < 0) return errno;
    if (more == 0) return 0;
  }
  return EAGAIN;  // the threads kept outgrowing the buffer
}

}  // namespace platform
