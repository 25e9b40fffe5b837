/*
 * Turns a descriptor received from a caller into a process that can be named in a prompt, and
 * later tells whether it is still the same. targetOf comes first, since it sets the descriptor and
 * PID through which the other two read /proc. describe then stores the name and uids, and
 * stillAsDescribed reads them again and compares. Both read through readNow, so the two sides of
 * the comparison are formed alike.
 */
#include "target.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "../visibletext.h"
#include "platform/linux/accounts.h"
#include "platform/linux/host.h"
#include "platform/linux/pidhandle.h"
#include "platform/linux/procfs.h"
#include "platform/linux/procparse.h"

namespace helper {

using namespace platform;

namespace {

constexpr int kPidfdThread = O_EXCL;  // PIDFD_THREAD (Linux 6.9)

bool isPidfd(int fd) {
  struct statfs fs {};
  if (kernelFeatures().pidfs && fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == kPidfsMagic)
    return true;
  // Before pidfs, an anonymous inode of its own name.
  char path[48], link[64];
  // readlink adds no terminator, so its count bounds the view. A longer link is cut at 63
  // characters and cannot match.
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(path, link, sizeof link - 1);
  return n > 0 && std::string_view(link, static_cast<std::size_t>(n)) == "anon_inode:[pidfd]";
}

// text points into buf and is valid only as long as buf is.
SysError readProcFile(const char* path, char* buf, std::size_t size, std::string_view& text) {
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  std::size_t n = 0;
  if (SysError e = readSmallFile(procFd, path, buf, size, n)) return e;
  text = std::string_view(buf, n);
  return 0;
}

struct Now {
  std::string name;
  std::uint32_t realUid = 0;
  std::uint32_t effectiveUid = 0;
};

SysError readNow(const Target& t, Now& now) {
  SysError error = 0;
  int procFd = procDirFd(error);
  if (procFd < 0) return error;
  ProcessRecord record;
  if (SysError e = readProcess(procFd, t.pid, record)) return e;
  now.name = visibleText(std::string_view(record.entry.szExeFile, strnlen(record.entry.szExeFile, MAX_PATH)));
  StatusFields ids;
  if (SysError e = readUids(t.fd, t.pid, ids)) return e;
  now.realUid = ids.realUid;
  now.effectiveUid = ids.effectiveUid;
  return 0;
}

}  // namespace

SysError targetOf(int fd, Target& t) {
  if (fd < 0 || !isPidfd(fd)) return EINVAL;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  // The flag shares O_EXCL's bit, so F_GETFL shows it among the descriptor's status flags.
  if (flags & kPidfdThread) return EINVAL;  // one thread's
  char path[48], buf[1024];
  std::snprintf(path, sizeof path, "self/fdinfo/%d", fd);
  std::string_view info;
  if (readProcFile(path, buf, sizeof buf, info) != 0 || info.empty()) return EIO;
  auto number = parseKeyedNumber(info, "Pid:");
  if (!number) return EINVAL;  // not a pidfd's
  long pid = *number;
  if (pid == -1) return ESRCH;  // reaped
  if (pid <= 0) return EINVAL;  // 0: not in this PID namespace
  if (!pidfdAlive(fd)) return ESRCH;
  // Where thread pidfds exist, the one of a thread that does not lead its
  // process names the thread: not a process.
  std::snprintf(path, sizeof path, "%ld/status", pid);
  char status[4096];
  std::string_view text;
  // Thread 4321 of process 4300 has "Tgid: 4300" in its status, so 4321 is refused; only a
  // leader's two numbers agree.
  if (SysError e = readProcFile(path, status, sizeof status, text)) return e == ENOENT ? ESRCH : e;
  if (parseKeyedNumber(text, "Tgid:") != pid) return EINVAL;
  // Written only once every check has passed: on an error t keeps what it had. The descriptor is
  // not duplicated, so it must stay open as long as t is used.
  t.fd = fd;
  t.pid = static_cast<int>(pid);
  return 0;
}

void describe(Target& t, bool account) {
  Now now;
  // A failed read leaves the fields as they were, "?" in a fresh Target.
  if (readNow(t, now)) return;
  t.name = now.name;
  t.realUid = now.realUid;
  t.ownerUid = now.effectiveUid;
  // The number stands first, so a lookup that fails or times out still leaves an owner to show.
  t.owner = std::to_string(t.ownerUid);
  std::string name;
  if (account && AccountNames::system().nameOf(t.ownerUid, name) == 0) t.owner = visibleText(name);
}

SysError stillAsDescribed(const Target& t, std::string& change) {
  Now now;
  SysError e = readNow(t, now);
  // Asked after the read, not before: a process alive now held its PID all through the read.
  if (!pidfdAlive(t.fd)) return ESRCH;  // the PID may be another's by now: nothing read counts
  // EACCES would say it changed: a process /proc hides cannot be read, not changed.
  if (e) return e == ENOENT ? ESRCH : e == EACCES ? EPERM : e;
  change.clear();
  // Joins the differences into one text, such as "its real uid 1000 is now 0, its effective uid
  // 1000 is now 0".
  auto note = [&](const std::string& what) { change += (change.empty() ? "" : ", ") + what; };
  if (now.name != t.name) note("its name \"" + quoted(t.name) + "\" is now \"" + quoted(now.name) + "\"");
  if (now.realUid != t.realUid)
    note("its real uid " + std::to_string(t.realUid) + " is now " + std::to_string(now.realUid));
  if (now.effectiveUid != t.ownerUid)
    note("its effective uid " + std::to_string(t.ownerUid) + " is now " + std::to_string(now.effectiveUid));
  return change.empty() ? 0 : EACCES;
}

std::string quoted(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace helper
