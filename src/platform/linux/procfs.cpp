#include "procfs.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iterator>
#include <thread>

#include "priority.h"
#include "statparse.h"
#include "testhooks.h"

namespace platform {

namespace {

constexpr std::size_t kCommMax = 15;  // TASK_COMM_LEN - 1: longer names are cut

bool goneErrno(int e) {
  return e == ENOENT || e == ESRCH;
}

// Running out of descriptors or memory says nothing about the process; the
// table as a whole cannot be read then. Any other error leaves the process
// out, as one that cannot be seen (hidepid, for one).
bool resourceErrno(int e) {
  return e == EMFILE || e == ENFILE || e == ENOMEM;
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool parsePid(const char* name, int& pid) {
  const char* end = name + std::strlen(name);
  auto [p, ec] = std::from_chars(name, end, pid);
  return ec == std::errc() && p == end && pid > 0;
}

std::uint64_t ticksNow() {
  static const long perSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * static_cast<std::uint64_t>(perSecond) +
         static_cast<std::uint64_t>(ts.tv_nsec) / (1000000000ULL / static_cast<std::uint64_t>(perSecond));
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
  if (!readExePath(pidDir, exe)) exe.clear();  // unreadable: the cut name stays
  return chooseName(comm, exe);
}

ReadResult failedOrGone() {
  return resourceErrno(errno) ? ReadResult::Failed : ReadResult::Gone;
}

ReadResult fillFromStat(std::string_view text, int pid, ProcessRecord& out, StatFields& fields) {
  auto parsed = parseStat(text);
  if (!parsed || !isListable(*parsed, pid)) return ReadResult::Gone;
  fields = *parsed;
  std::memset(&out.entry, 0, sizeof out.entry);
  out.entry.dwSize = sizeof(PROCESSENTRY32);
  out.entry.th32ProcessID = static_cast<DWORD>(pid);
  out.entry.th32ParentProcessID = static_cast<DWORD>(fields.ppid);
  out.entry.cntThreads = static_cast<DWORD>(fields.threads);
  out.entry.pcPriClassBase = basePriority(fields.policy, fields.nice);
  out.startTime = fields.startTime;
  out.pin.reset();
  return ReadResult::Ok;
}

void setName(ProcessRecord& out, std::string_view name) {
  std::size_t len = std::min(name.size(), MAX_PATH - 1);
  std::memcpy(out.entry.szExeFile, name.data(), len);
  out.entry.szExeFile[len] = '\0';
}

// The careful read, for the few processes that need it: the process is pinned
// by a pidfd first, then every field is read through one /proc/PID directory
// that the pinned process held, so that all come from that one process
// whatever took the PID since the quick read. The pin is kept where the start
// time cannot identify the process.
ReadResult readExactly(int procFd, int pid, std::uint64_t readAt, ProcessRecord& out) {
  UniqueFd pin(pidfdOpen(pid));
  if (!pin) return failedOrGone();
  char path[24];
  std::snprintf(path, sizeof path, "%d", pid);
  UniqueFd dir(openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failedOrGone();
  // The pinned process held the PID from before the directory was opened until
  // now, so the directory is its own.
  if (!pidfdAlive(pin.get())) return ReadResult::Gone;
  char buf[1024];
  ssize_t n = readSmallFile(dir.get(), "stat", buf, sizeof buf);
  if (n <= 0) return n < 0 ? failedOrGone() : ReadResult::Gone;
  StatFields fields;
  ReadResult r = fillFromStat(std::string_view(buf, static_cast<std::size_t>(n)), pid, out, fields);
  if (r != ReadResult::Ok) return r;
  std::string name(fields.comm);
  if (name.size() == kCommMax) name = lookUpFullName(dir.get(), name);
  setName(out, name);
  if (startTimeIsAmbiguous(fields.startTime, readAt)) out.pin = std::make_shared<PidfdPin>(std::move(pin));
  return ReadResult::Ok;
}

}  // namespace

ssize_t readSmallFile(int dirFd, const char* path, char* buf, std::size_t size) {
  UniqueFd fd(openat(dirFd, path, O_RDONLY | O_CLOEXEC));
  if (!fd) return -1;
  ssize_t n;
  do {
    n = read(fd.get(), buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool isListable(const StatFields& fields, int pid) {
  return fields.pid == pid && fields.threads > 0;
}

int pidfdOpen(int pid, unsigned flags) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, flags));
}

bool pidfdAlive(int pidfd) {
  return syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno != ESRCH;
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
bool readExePath(int pidDir, std::string& out) {
  char buf[4096];
  ssize_t n = readlinkat(pidDir, "exe", buf, sizeof buf);
  if (n < 0) return false;
  out = exePathFromLink(std::string_view(buf, static_cast<std::size_t>(n)));
  return true;
}

std::string exePathFromLink(std::string_view link) {
  constexpr std::string_view deleted = " (deleted)";
  if (link.size() > deleted.size() && link.ends_with(deleted)) link.remove_suffix(deleted.size());
  return std::string(link);
}

ReadResult readProcess(int procFd, int pid, ProcessRecord& out) {
  std::uint64_t readAt = ticksNow();  // before any field: see startTimeIsAmbiguous
  char path[48];
  char buf[1024];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  ssize_t n = readSmallFile(procFd, path, buf, sizeof buf);
  if (n <= 0) return n < 0 ? failedOrGone() : ReadResult::Gone;
  StatFields fields;
  if (testhooks::afterStatRead) testhooks::afterStatRead(pid);
  ReadResult r = fillFromStat(std::string_view(buf, static_cast<std::size_t>(n)), pid, out, fields);
  if (r != ReadResult::Ok) return r;
  // One file read whole comes from one process; more files need the careful read.
  if (startTimeIsAmbiguous(fields.startTime, readAt) || fields.comm.size() == kCommMax)
    return readExactly(procFd, pid, readAt, out);
  setName(out, fields.comm);
  return ReadResult::Ok;
}

std::optional<std::uint64_t> readStartTime(int procFd, int pid) {
  char path[48];
  char buf[1024];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  ssize_t n = readSmallFile(procFd, path, buf, sizeof buf);
  if (n < 0) {
    if (goneErrno(errno)) errno = ESRCH;
    return std::nullopt;
  }
  auto fields = parseStat(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!fields || fields->pid != pid) {
    errno = ESRCH;
    return std::nullopt;
  }
  return fields->startTime;
}

namespace {

// Reads the processes of pids[first, last) into out; the errno of a failure
// that stops the whole table, or 0.
int readRange(int procFd, const std::vector<int>& pids, std::size_t first, std::size_t last,
              std::vector<ProcessRecord>& out) {
  out.reserve(last - first);
  ProcessRecord record;
  for (std::size_t i = first; i < last; ++i) {
    switch (readProcess(procFd, pids[i], record)) {
      case ReadResult::Ok: out.push_back(std::move(record)); break;
      case ReadResult::Gone: break;  // ended or reaped meanwhile: normal on a busy machine
      case ReadResult::Failed: return errno ? errno : EIO;
    }
  }
  return 0;
}

// How many cores this process may run on: a process pinned to one reads alone.
std::size_t usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

bool readProcessTable(int procFd, std::vector<ProcessRecord>& out) {
  out.clear();
  std::vector<int> pids;
  {
    UniqueFd dirFd(openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd) return false;
    UniqueDir dir = openDirStream(dirFd.get());
    if (!dir) return false;
    errno = 0;
    while (dirent* d = readdir(dir.get())) {
      int pid;
      if (d->d_name[0] >= '1' && d->d_name[0] <= '9' && parsePid(d->d_name, pid)) pids.push_back(pid);
      errno = 0;
    }
    if (errno != 0) return false;
  }
  // /proc lists in ascending PID today; sorting keeps that a guarantee.
  if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());

  // Each process's files are read on one of the cores this process may use,
  // in contiguous ranges of PIDs; the ranges are joined in order, so the table
  // is the one a single reader would give. No worker outlives this call.
  constexpr std::size_t kLeastPerWorker = 256;  // below that a thread costs more than it saves
  std::size_t workers = std::min(usableCores(), std::max<std::size_t>(1, pids.size() / kLeastPerWorker));
  if (testhooks::snapshotReaders > 0) workers = static_cast<std::size_t>(testhooks::snapshotReaders);
  std::vector<std::vector<ProcessRecord>> parts(workers);
  std::vector<int> errors(workers, 0);
  std::vector<std::exception_ptr> raised(workers);
  auto rangeOf = [&](std::size_t w) {
    return std::pair(pids.size() * w / workers, pids.size() * (w + 1) / workers);
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&, w] {
        try {
          auto [first, last] = rangeOf(w);
          errors[w] = readRange(procFd, pids, first, last, parts[w]);
        } catch (...) {
          raised[w] = std::current_exception();
        }
      });
    } catch (...) {
      // No thread to be had (none left, or no memory for its state): this one
      // reads the ranges not started itself, below.
      break;
    }
  }
  std::size_t started = threads.size() + 1;
  for (std::size_t w = 0; w < workers; ++w) {
    if (w != 0 && w < started) continue;
    auto [first, last] = rangeOf(w);
    try {
      errors[w] = readRange(procFd, pids, first, last, parts[w]);
    } catch (...) {
      raised[w] = std::current_exception();
    }
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t w = 0; w < workers; ++w) {
    if (raised[w]) std::rethrow_exception(raised[w]);
    if (errors[w]) {
      errno = errors[w];
      return false;
    }
  }
  if (workers == 1) {
    out = std::move(parts[0]);
    return true;
  }
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(out));
  return true;
}

int procDirFd() {
  static std::atomic<int> cached{-1};
  int fd = cached.load();
  if (fd >= 0) return fd;
  fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int expected = -1;
  if (!cached.compare_exchange_strong(expected, fd)) {
    close(fd);
    return expected;
  }
  return fd;
}

bool procIsForeign(int procFd) {
  char buf[32];
  ssize_t n = readlinkat(procFd, "self", buf, sizeof buf - 1);
  if (n <= 0) return true;  // this process is not even visible there
  buf[n] = '\0';
  int seen = 0;
  return !parsePid(buf, seen) || seen != getpid();
}

}  // namespace platform
