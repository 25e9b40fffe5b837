// /proc and the file systems behind it failing: an executable or a user
// database that stopped answering, hidepid, another namespace's /proc,
// descriptors run out, /proc not mounted. Nothing hangs or reaches a process.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../stuck_fs.h"
#include "platform/processapi.h"
#include "races.h"

namespace races {

int stuckFs(const char* sleeper) {
  // The kernel adds " (deleted)" to the link of an executable that is gone; a
  // file named so makes the same text, and its comm a cut name.
  auto fs = testsupport::StuckFs::mount(sleeper, "sleeper (deleted)");
  if (!fs) return failed("the file system that stops answering could not be mounted");
  int ready[2];
  if (pipe(ready) != 0) return failed("pipe(ready) != 0");
  std::string path = fs->filePath();
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    std::string fd = std::to_string(ready[1]);
    execl(path.c_str(), path.c_str(), "1", fd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) return failed("read(ready[0], &c, 1) != 1: it did not start from there");
  close(ready[0]);
  fs->stopAnswering();
  // Done in a process of its own, which can be ended if it hangs.
  pid_t reader = fork();
  if (reader == 0) {
    if (snapshotNaming(child) != "sleeper (delete")
      childFailed("snapshotNaming(child) != \"sleeper (delete\"");
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
    if (!h) childFailed("the process could not be opened to read its path");
    char buf[4096];
    DWORD size = sizeof buf;
    BOOL ok = QueryFullProcessImageNameA(h, 0, buf, &size);  // what the tooltip asks
    CloseHandle(h);
    if (!ok || std::string(buf) != path.substr(0, path.size() - std::strlen(" (deleted)")))
      childFailed("the image path was not the executable's, without \" (deleted)\"");
    _exit(0);
  }
  int result = exitWithin(reader);
  if (result < 0) kill(reader, SIGKILL);
  end(child);
  fs.reset();  // fails whatever still waits on it
  if (result < 0) waitpid(reader, nullptr, 0);
  std::printf("snapshot and image path with the executable's file system not answering: %s (%d)\n",
              result == 0  ? "returned"
              : result < 0 ? "hung"
                           : "wrong",
              result);
  return result == 0 ? 0 : result < 0 ? failed("the reader hung") : 1;
}

// A process's user is asked twice of a database that hangs (as LDAP or a
// network home's passwd would): each call returns, saying it timed out.
int stuckUsers() {
  auto fs = testsupport::StuckFs::mount("/etc/passwd", "passwd");
  if (!fs) return failed("the file system that stops answering could not be mounted");
  if (mount(fs->filePath().c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
    return failed("mount(fs->filePath().c_str(), \"/etc/passwd\", nullptr, MS_BIND, nullptr) != 0");
  fs->stopAnswering();
  pid_t reader = fork();
  if (reader == 0) {
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
    if (s == INVALID_HANDLE_VALUE) childFailed("s == INVALID_HANDLE_VALUE");
    CloseHandle(s);
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(getpid()));
    HANDLE token = nullptr;
    if (!h || !OpenProcessToken(h, TOKEN_QUERY, &token))
      childFailed("!h || !OpenProcessToken(h, TOKEN_QUERY, &token)");
    alignas(TOKEN_USER) BYTE buffer[64];
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length))
      childFailed("!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)");
    for (int i = 0; i < 2; ++i) {
      CHAR account[64], domain[64];
      DWORD accountSize = sizeof account, domainSize = sizeof domain;
      SID_NAME_USE use;
      if (LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, account, &accountSize,
                            domain, &domainSize, &use) ||
          GetLastError() != ERROR_TIMEOUT)
        childFailed("lookup " + std::to_string(i + 1) + " did not time out");
    }
    _exit(0);
  }
  int result = exitWithin(reader);
  if (result < 0) kill(reader, SIGKILL);
  umount2("/etc/passwd", MNT_DETACH);
  fs.reset();
  if (result < 0) waitpid(reader, nullptr, 0);
  std::printf("a user's name asked twice of a user database that stopped answering: %s (%d)\n",
              result == 0  ? "timed out"
              : result < 0 ? "hung"
                           : "wrong",
              result);
  return result == 0 ? 0 : result < 0 ? failed("the reader hung") : 1;
}

int hiddenProc() {
  signal(SIGPIPE, SIG_IGN);  // a checker that ended early is told by its status
  if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") != 0)
    return failed(
        "mount(\"proc\", \"/proc\", \"proc\", MS_NOSUID | MS_NODEV | MS_NOEXEC, \"hidepid=2\") != 0");
  pid_t target = forkPausing();  // root's: hidden from the checker
  int go[2], asked[2];
  if (pipe(go) != 0 || pipe(asked) != 0) return failed("pipe(go) != 0 || pipe(asked) != 0");
  pid_t checker = fork();
  if (checker == 0) {
    close(go[1]);
    close(asked[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) childFailed("setgid(65534) != 0 || setuid(65534) != 0");
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(target));
    if (!h) childFailed("the hidden process could not be opened to read");
    char buf[4096];
    DWORD size = sizeof buf;
    if (QueryFullProcessImageNameA(h, 0, buf, &size))
      childFailed("QueryFullProcessImageNameA(h, 0, buf, &size)");
    if (GetLastError() != ERROR_ACCESS_DENIED) childFailed("GetLastError() != ERROR_ACCESS_DENIED");
    // Whose it is cannot be read either: the same answer on every kernel.
    SetLastError(ERROR_SUCCESS);
    if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(target)) != nullptr)
      childFailed("another user's hidden process was opened to change its class");
    if (GetLastError() != ERROR_ACCESS_DENIED)
      childFailed("opening it to change its class failed with " + std::to_string(GetLastError()) +
                  ", not access denied");
    (void)!write(asked[1], "a", 1);
    char c;
    (void)!read(go[0], &c, 1);  // the target has ended now
    size = sizeof buf;
    if (QueryFullProcessImageNameA(h, 0, buf, &size))
      childFailed("QueryFullProcessImageNameA(h, 0, buf, &size)");
    if (GetLastError() != ERROR_INVALID_PARAMETER) childFailed("GetLastError() != ERROR_INVALID_PARAMETER");
    CloseHandle(h);
    _exit(0);
  }
  close(go[0]);
  close(asked[1]);
  char c;
  (void)!read(asked[0], &c, 1);  // its first question asked, or it ended
  end(target);
  (void)!write(go[1], "x", 1);
  int status = 0;
  waitpid(checker, &status, 0);
  int result = WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  std::printf("a hidden process's image path: %s (%d)\n", result == 0 ? "access denied, then ended" : "wrong",
              result);
  return result;
}

int foreignProc() {
  if (getpid() != 1) return failed("not PID 1 of a new PID namespace");
  pid_t a = forkPausing(), b = forkPausing();  // PIDs 2 and 3 here, other processes' in /proc
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  int listed = 0, opened = 0, clear = 0;
  for (BOOL more = Process32First(s, &e); more; more = Process32Next(s, &e)) {
    ++listed;
    for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
      HANDLE h = OpenProcess(right, FALSE, e.th32ProcessID);
      if (h) {
        ++opened;
        CloseHandle(h);
      } else if (GetLastError() == ERROR_NOT_SUPPORTED) {
        ++clear;
      }
    }
  }
  CloseHandle(s);
  for (DWORD pid : {static_cast<DWORD>(a), static_cast<DWORD>(b)})
    if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, pid) != nullptr) ++opened;
  std::printf("listed %d, opened %d, refused as not supported %d\n", listed, opened, clear);
  bool untouched = !touched(a) && !touched(b);
  end(a);
  end(b);
  if (listed < 2) return failed("listed < 2: listing still works");
  if (opened != 0 || clear != 2 * listed) return failed("opened != 0 || clear != 2 * listed");
  return untouched ? 0 : failed("a process of the namespace was touched");
}

// Opens every listed process but this one's own for both rights: the count
// of opens that were not refused as not supported. Opens only; acts on none.
int opensOfForeignPids() {
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  int wrong = 0;
  for (BOOL more = Process32First(s, &e); more; more = Process32Next(s, &e))
    for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
      HANDLE h = OpenProcess(right, FALSE, e.th32ProcessID);
      if (h) CloseHandle(h);
      if (h || GetLastError() != ERROR_NOT_SUPPORTED) ++wrong;
    }
  CloseHandle(s);
  return wrong;
}

// A process of a child PID namespace that sees the host's /proc, with the
// same PID in both: forked when both namespaces' next PID is one chosen free
// number, which a busy machine may take first (then another round).
int coincidingPids() {
  std::ifstream maxFile("/proc/sys/kernel/pid_max");
  int pidMax = 0;
  maxFile >> pidMax;
  if (pidMax < 1000) return failed("pid_max too small to choose a free PID");
  std::srand(static_cast<unsigned>(getpid()));
  for (int round = 0; round < 50; ++round) {
    int chosen = pidMax / 2 + std::rand() % (pidMax / 2 - 10);
    if (access(("/proc/" + std::to_string(chosen)).c_str(), F_OK) == 0) continue;
    int go[2];
    if (pipe(go) != 0) return failed("pipe");
    pid_t outer = fork();
    if (outer == 0) {
      if (unshare(CLONE_NEWPID) != 0) childFailed("unshare(CLONE_NEWPID)");
      pid_t init = fork();  // PID 1 of the new namespace
      if (init == 0) {
        close(go[1]);
        char c;
        if (read(go[0], &c, 1) != 1) _exit(1);
        setNextPid(chosen);  // this namespace's
        pid_t inner = fork();
        if (inner == 0) {
          if (getpid() != chosen) _exit(3);
          char self[32] = {};
          if (readlink("/proc/self", self, sizeof self - 1) <= 0 || std::atoi(self) != chosen) _exit(3);
          int wrong = opensOfForeignPids();
          std::printf("PID %d here and in the host's /proc: %d opens not refused as not supported\n", chosen,
                      wrong);
          _exit(wrong == 0 ? 0 : 1);
        }
        int status = 0;
        waitpid(inner, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
      }
      close(go[0]);
      setNextPid(chosen);  // the host's, right before the inner fork
      (void)!write(go[1], "x", 1);
      int status = 0;
      waitpid(init, &status, 0);
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    close(go[0]);
    close(go[1]);
    int status = 0;
    waitpid(outer, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    if (code == 3) continue;  // the chosen PID went to another process first
    return code == 0 ? 0 : failed("an outer namespace's process could be opened by a PID that coincides");
  }
  return failed("no round gave the same PID in both namespaces");
}

int procRetry() {
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  int lowest = 0;
  while (fcntl(lowest, F_GETFD) != -1) ++lowest;  // the first free descriptor
  rlimit none = saved;
  none.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &none);
  HANDLE first = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  DWORD error = GetLastError();
  setrlimit(RLIMIT_NOFILE, &saved);
  if (first != INVALID_HANDLE_VALUE) return failed("first != INVALID_HANDLE_VALUE");
  if (error != ERROR_TOO_MANY_OPEN_FILES) return failed("error != ERROR_TOO_MANY_OPEN_FILES");
  HANDLE again = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (again == INVALID_HANDLE_VALUE)
    return failed("again == INVALID_HANDLE_VALUE: /proc is opened once it can be");
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  if (!Process32First(again, &e)) return failed("!Process32First(again, &e)");
  CloseHandle(again);
  std::printf("first snapshot refused with too many open files, the next one read the table\n");
  return 0;
}

int procGone() {
  if (system("mount -t tmpfs none /proc") != 0) return failed("system(\"mount -t tmpfs none /proc\") != 0");
  pid_t child = forkPausing();
  // An empty file system is no process table: the snapshot fails, as where
  // /proc cannot be opened, rather than list no process.
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (s != INVALID_HANDLE_VALUE) {
    CloseHandle(s);
    return failed("a snapshot of an empty /proc succeeded");
  }
  if (GetLastError() != ERROR_NOT_SUPPORTED) return failed("the snapshot's error is not ERROR_NOT_SUPPORTED");
  int clear = 0;
  for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
    HANDLE h = OpenProcess(right, FALSE, static_cast<DWORD>(child));
    if (h) CloseHandle(h);
    // Not "access denied" on the caller's own child: the system cannot tell.
    if (!h && GetLastError() != ERROR_ACCESS_DENIED && GetLastError() != ERROR_INVALID_PARAMETER) ++clear;
  }
  bool untouched = !touched(child);
  end(child);
  std::printf("without /proc: %d of 2 opens refused with an error that says so\n", clear);
  if (!untouched) return failed("the child was touched");
  return clear == 2 ? 0
                    : failed("an open was refused with an error that does not say the system cannot tell");
}

// This process is the init of its PID namespace: the kernel throws away a
// SIGKILL sent to it from inside, so ending it is refused, never said done.
int initSignal() {
  if (getpid() != 1) return failed("getpid() != 1: not run as the init of a PID namespace");
  pid_t child = fork();
  if (child == 0) {
    CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, 1);
    if (!h) _exit(2);
    SetLastError(ERROR_SUCCESS);
    BOOL ok = TerminateProcess(h, 0);
    DWORD error = GetLastError();
    CloseHandle(h);
    _exit(ok ? 3 : error == ERROR_ACCESS_DENIED ? 0 : 4);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return failed("the caller did not end");
  std::printf("Kill on the namespace's init: %s\n", WEXITSTATUS(status) == 0   ? "refused with access denied"
                                                    : WEXITSTATUS(status) == 3 ? "said done"
                                                                               : "failed otherwise");
  if (WEXITSTATUS(status) == 2) return failed("the init could not be opened");
  if (WEXITSTATUS(status) == 3) return failed("a Kill the kernel throws away was said done");
  return WEXITSTATUS(status) == 0 ? 0 : failed("the refusal was not access denied");
}

}  // namespace races
