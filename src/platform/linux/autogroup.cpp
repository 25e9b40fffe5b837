#include "autogroup.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "pidhandle.h"
#include "procfs.h"
#include "procparse.h"
#include "proctable.h"
#include "reschedule.h"

namespace platform {

namespace {

// Off only where the kernel says so: a /proc of process directories alone
// (the helper's, under systemd) does not show the switch, and a kernel
// without autogroups has no group file to write.
bool autogroupsOff(int procFd) {
  char buf[16];
  std::size_t n = 0;
  if (readSmallFile(procFd, "sys/kernel/sched_autogroup_enabled", buf, sizeof buf, n) != 0) return false;
  auto on = parseNumberFile(std::string_view(buf, n));
  return on && *on == 0;
}

// What a failure to open a process's group file says: the process ended
// (ESRCH), the system ran short (its error), or there is no group to move (0).
SysError openFailure(SysError error, int handle) {
  if (outOfResources(error)) return error;
  if (error == ENOENT && !handleAlive(handle)) return ESRCH;
  return 0;
}

// Whether every process that might share the group can be seen: /proc hides
// other users' processes from all but root where it is mounted with hidepid.
SysError everyProcessVisible(int procFd, bool& visible) {
  visible = false;
  std::string mountinfo;
  if (SysError e = readWholeFile(procFd, "self/mountinfo", mountinfo)) return outOfResources(e) ? e : 0;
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
      return outOfResources(e) ? e : EACCES;    // unreadable: it may share the group
    }
    if (n == 0) continue;  // reaped while read
    auto group = parseAutogroup(std::string_view(buf, n));
    if (!group) return EIO;
    if (group->id == id) return 0;
  }
  shared = false;
  return 0;
}

// Reads an autogroup file through its descriptor: 0 with what it says
// (nothing when it is not of that form), ESRCH when its process has gone.
SysError readGroup(int fd, std::optional<AutogroupFields>& out) {
  out.reset();
  char buf[64];
  ssize_t n;
  do {
    n = pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == ESRCH ? ESRCH : (outOfResources(errno) ? errno : 0);
  out = parseAutogroup(std::string_view(buf, static_cast<std::size_t>(n)));
  return 0;
}

}  // namespace

SysError OwnAutogroup::find(int handle, int pid, OwnAutogroup& out, int passed) {
  out = OwnAutogroup();
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  if (autogroupsOff(procFd)) return 0;
  UniqueFd dir;
  if (SysError e = openDirOf(handle, pid, "", dir)) return e == EACCES ? 0 : e;
  UniqueFd file;
  if (passed >= 0) {
    int mode = fcntl(passed, F_GETFL);
    if (mode < 0 || (mode & O_ACCMODE) != O_RDWR || !onProcfs(passed)) return 0;
    file.reset(fcntl(passed, F_DUPFD_CLOEXEC, 0));
    if (!file) return outOfResources(errno) ? errno : 0;
  } else {
    // Writing needs the caller to be the process's owner (or the file's
    // rights waived): without that the group is left as it is.
    file.reset(openat(dir.get(), "autogroup", O_RDWR | O_CLOEXEC));
    if (!file) return openFailure(errno, handle);
  }
  std::optional<AutogroupFields> group;
  // A passed file of a process that has gone says nothing of this one.
  if (SysError e = readGroup(file.get(), group)) return passed >= 0 && e == ESRCH ? 0 : e;
  if (!group || group->id == 0) return 0;
  if (passed >= 0) {
    // The passed file's group must be the process's own, as its own
    // directory shows it now.
    UniqueFd own(openat(dir.get(), "autogroup", O_RDONLY | O_CLOEXEC));
    if (!own) return openFailure(errno, handle);
    std::optional<AutogroupFields> ownGroup;
    if (SysError e = readGroup(own.get(), ownGroup)) return e;
    if (!ownGroup || ownGroup->id != group->id) return 0;
  }
  bool visible = false;
  if (SysError e = everyProcessVisible(procFd, visible)) return e;
  if (!visible) return 0;
  // A group is made by its session's leader and passed down to its
  // children; one whose leader this /proc cannot number is partly outside
  // its PID namespace (a container started from a shell's session), where
  // no scan sees the members that share it.
  StatLine stat;
  if (SysError e = readStat(dir.get(), "stat", pid, stat)) return e == ESRCH || outOfResources(e) ? e : 0;
  if (stat.fields.session <= 0) return 0;
  bool shared = true;
  if (SysError e = sharedWithAnother(procFd, pid, group->id, shared)) return outOfResources(e) ? e : 0;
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
    if (errno != EAGAIN) return errno;
    if (attempt + 1 == kTries) return EBUSY;  // others' writes keep the kernel's limit spent
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace platform
