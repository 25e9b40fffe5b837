#include "autogroup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "pidhandle.h"
#include "procfs.h"
#include "procparse.h"
#include "proctable.h"
#include "reschedule.h"

namespace platform {

namespace {

bool resourceErrno(int e) {
  return e == EMFILE || e == ENFILE || e == ENOMEM;
}

bool autogroupsOn(int procFd) {
  char buf[16];
  std::size_t n = 0;
  if (readSmallFile(procFd, "sys/kernel/sched_autogroup_enabled", buf, sizeof buf, n) != 0) return false;
  auto on = parseNumberFile(std::string_view(buf, n));
  return on && *on != 0;
}

// Whether every process that might share the group can be seen: /proc hides
// other users' processes from all but root where it is mounted with hidepid.
SysError everyProcessVisible(int procFd, bool& visible) {
  visible = false;
  std::string mountinfo;
  if (SysError e = readWholeFile(procFd, "self/mountinfo", mountinfo)) return resourceErrno(e) ? e : 0;
  auto hides = parseProcHidesProcesses(mountinfo);
  visible = hides && (!*hides || geteuid() == 0);
  return 0;
}

// Whether another process than pid is in group id: 0 with the answer, or the
// error that leaves it unknown.
SysError sharedWithAnother(int procFd, int pid, long id, bool& shared) {
  shared = true;
  std::vector<int> pids;
  if (SysError e = listPids(procFd, pids)) return e;
  for (int other : pids) {
    if (other == pid) continue;
    char path[32], buf[64];
    std::snprintf(path, sizeof path, "%d/autogroup", other);
    std::size_t n = 0;
    if (SysError e = readSmallFile(procFd, path, buf, sizeof buf, n)) {
      if (e == ENOENT || e == ESRCH) continue;  // ended meanwhile
      return resourceErrno(e) ? e : EACCES;     // unreadable: it may share the group
    }
    if (n == 0) continue;  // reaped while read
    auto group = parseAutogroup(std::string_view(buf, n));
    if (!group) return EIO;
    if (group->id == id) return 0;
  }
  shared = false;
  return 0;
}

}  // namespace

SysError OwnAutogroup::find(int procFd, int handle, int pid, OwnAutogroup& out) {
  out = OwnAutogroup();
  if (!autogroupsOn(procFd)) return 0;
  UniqueFd dir;
  if (SysError e = openDirOf(handle, pid, "", dir)) return e == EACCES ? 0 : e;
  // Writing needs the caller to be the process's owner (or the file's
  // rights waived): without that the group is left as it is.
  UniqueFd file(openat(dir.get(), "autogroup", O_RDWR | O_CLOEXEC));
  if (!file) return resourceErrno(errno) ? errno : (errno == ENOENT ? ESRCH : 0);
  char buf[64];
  ssize_t n;
  do {
    n = pread(file.get(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == ESRCH ? ESRCH : 0;
  auto group = parseAutogroup(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!group || group->id == 0) return 0;
  bool visible = false;
  if (SysError e = everyProcessVisible(procFd, visible)) return e;
  if (!visible) return 0;
  bool shared = true;
  if (SysError e = sharedWithAnother(procFd, pid, group->id, shared)) return resourceErrno(e) ? e : 0;
  if (shared) return 0;
  if (!handleAlive(handle)) return ESRCH;
  out.fd_ = std::move(file);
  out.nice_ = group->nice;
  return 0;
}

SysError OwnAutogroup::setNice(int nice) {
  if (!fd_ || nice == nice_) return 0;
  char text[16];
  int length = std::snprintf(text, sizeof text, "%d\n", nice);
  constexpr int kTries = 12;  // 12 × 20 ms: past the kernel's tenth of a second twice over
  for (int attempt = 0;; ++attempt) {
    if (write(fd_.get(), text, static_cast<std::size_t>(length)) == length) {
      nice_ = nice;
      return 0;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN || attempt + 1 == kTries) return errno;
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace platform
