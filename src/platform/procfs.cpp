/*
 * Turns the numbered directories under an open /proc descriptor into PROCESSENTRY32 records.
 * readProcessTable gathers the PIDs first and then has readProcess read each one's stat file, so a
 * process that vanishes between the two steps is left out. Paths are opened relative to the
 * descriptor the caller passes, which procDirFd can supply. A comm of 15 characters sends
 * readProcess on to the exe link, and if need be to cmdline, for a longer name.
 */
#include "procfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "priority.h"
#include "statparse.h"

namespace platform {

namespace {

constexpr std::size_t kCommMax = 15;  // TASK_COMM_LEN - 1: longer names are cut

// Reads a whole small file under procFd in one read. Returns its length, or
// -1 when it cannot be opened or read.
ssize_t readSmallFile(int procFd, const char* path, char* buf, std::size_t size) {
  int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  // close may change errno, so the value left by read is put back for the caller.
  int saved = errno;
  close(fd);
  errno = saved;
  return n;
}

std::string_view baseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Accepts only a whole positive number: "12ab" stops before end and a number too large for int
// sets ec, so both are refused.
bool parsePid(const char* name, int& pid) {
  const char* end = name + std::strlen(name);
  auto [p, ec] = std::from_chars(name, end, pid);
  return ec == std::errc() && p == end && pid > 0;
}

std::string lookUpFullName(int procFd, int pid, std::string_view comm) {
  char path[48];
  char buf[4096];
  std::snprintf(path, sizeof path, "%d/exe", pid);
  ssize_t n = readlinkat(procFd, path, buf, sizeof buf);
  std::string exe = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  // An executable replaced or removed since it started reads "... (deleted)".
  constexpr std::string_view deleted = " (deleted)";
  // "/usr/bin/foo (deleted)" has 22 characters and is cut by 10 to "/usr/bin/foo".
  if (exe.size() > deleted.size() && exe.ends_with(deleted)) exe.resize(exe.size() - deleted.size());

  std::string argv0;
  // cmdline is read only when exe gives no longer name. For comm "gnome-terminal-" an exe ending
  // in "/gnome-terminal-server" already does, so the second read is spared.
  if (!baseName(exe).starts_with(comm) || baseName(exe).size() <= comm.size()) {
    std::snprintf(path, sizeof path, "%d/cmdline", pid);
    ssize_t m = readSmallFile(procFd, path, buf, sizeof buf);
    // NULs separate the arguments in cmdline, so argv[0] ends at the first one, or at m when the
    // buffer holds none.
    if (m > 0) argv0.assign(buf, strnlen(buf, static_cast<std::size_t>(m)));
  }
  return chooseName(comm, exe, argv0);
}

}  // namespace

std::string chooseName(std::string_view comm, std::string_view exePath, std::string_view argv0) {
  if (comm.size() == kCommMax) {
    for (std::string_view source : {exePath, argv0}) {
      std::string_view base = baseName(source);
      if (base.size() > comm.size() && base.starts_with(comm)) return std::string(base);
    }
  }
  return std::string(comm);
}

bool readProcess(int procFd, int pid, ProcessRecord& out) {
  char path[48];
  char buf[1024];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  ssize_t n = readSmallFile(procFd, path, buf, sizeof buf);
  if (n <= 0) return false;
  auto fields = parseStat(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!fields || fields->pid != pid) return false;

  // readProcessTable reuses one record for all processes; clearing it keeps the last name's tail
  // and the fields not set below from carrying over.
  std::memset(&out.entry, 0, sizeof out.entry);
  out.entry.dwSize = sizeof(PROCESSENTRY32);
  out.entry.th32ProcessID = static_cast<DWORD>(pid);
  out.entry.th32ParentProcessID = static_cast<DWORD>(fields->ppid);
  out.entry.cntThreads = static_cast<DWORD>(fields->threads);
  out.entry.pcPriClassBase = basePriority(fields->policy, fields->nice);
  out.startTime = fields->startTime;

  // Declared outside the branch because name views it until the memcpy below.
  std::string longName;
  std::string_view name = fields->comm;
  if (name.size() == kCommMax) {
    longName = lookUpFullName(procFd, pid, name);
    name = longName;
  }
  std::size_t len = std::min(name.size(), MAX_PATH - 1);
  std::memcpy(out.entry.szExeFile, name.data(), len);
  out.entry.szExeFile[len] = '\0';
  return true;
}

std::uint64_t readStartTime(int procFd, int pid) {
  char path[48];
  char buf[1024];
  std::snprintf(path, sizeof path, "%d/stat", pid);
  ssize_t n = readSmallFile(procFd, path, buf, sizeof buf);
  if (n <= 0) return 0;
  auto fields = parseStat(std::string_view(buf, static_cast<std::size_t>(n)));
  return fields && fields->pid == pid ? fields->startTime : 0;
}

bool readProcessTable(int procFd, std::vector<ProcessRecord>& out) {
  out.clear();
  // Opening "." gives a descriptor with its own read position, which closedir can close while
  // procFd stays open for readProcess.
  int dirFd = openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return false;
  DIR* dir = fdopendir(dirFd);
  if (!dir) {
    int saved = errno;
    close(dirFd);
    errno = saved;
    return false;
  }
  std::vector<int> pids;
  while (dirent* d = readdir(dir)) {
    int pid;
    if (d->d_name[0] >= '1' && d->d_name[0] <= '9' && parsePid(d->d_name, pid)) pids.push_back(pid);
  }
  closedir(dir);
  // /proc lists in ascending PID today; sorting keeps that a guarantee.
  if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());
  out.reserve(pids.size());
  ProcessRecord record;
  for (int pid : pids)
    if (readProcess(procFd, pid, record)) out.push_back(record);
  return true;
}

int procDirFd() {
  // Opened on the first call and then shared by every caller, so none may close it.
  static const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

}  // namespace platform
