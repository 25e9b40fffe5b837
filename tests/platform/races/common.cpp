#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/processapi.h"
#include "races.h"

namespace races {

bool inTime(std::chrono::steady_clock::time_point started) {
  return std::chrono::steady_clock::now() - started < kSeconds;
}

void snapshot() {
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
}

void setNextPid(pid_t pid) {
  std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
}

pid_t forkPausing() {
  pid_t pid = fork();
  if (pid == 0) {
    for (;;) pause();
  }
  return pid;
}

void end(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

int failed(const std::string& check) {
  std::fprintf(stderr, "race_helper: failed: %s\n", check.c_str());
  return 1;
}

[[noreturn]] void childFailed(const std::string& check) {
  failed(check);
  _exit(1);
}

bool touched(pid_t pid) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  return kill(pid, 0) != 0 || nice != 0;
}

// A pausing child that has taken the given name by the time this returns.
pid_t forkPausingNamed(const char* name) {
  int fds[2];
  if (pipe(fds) != 0) childFailed("pipe(fds) != 0");
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_NAME, name);
    (void)!write(fds[1], "n", 1);
    for (;;) pause();
  }
  char c;
  close(fds[1]);
  (void)!read(fds[0], &c, 1);
  close(fds[0]);
  return pid;
}

// Takes a snapshot; the name it lists under pid, empty when it lists none.
std::string snapshotNaming(pid_t pid) {
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  std::string name;
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(s, &e); more; more = Process32Next(s, &e))
    if (e.th32ProcessID == static_cast<DWORD>(pid)) name = e.szExeFile;
  CloseHandle(s);
  return name;
}

// Ends pid and starts a pausing child (taking the given name, if any) that the
// kernel gives the same PID, unless another process took it first.
pid_t handOver(pid_t pid, const char* name) {
  end(pid);
  setNextPid(pid);
  return name ? forkPausingNamed(name) : forkPausing();
}

// For how many of the two rights that act pid can be opened (each handle is
// closed again).
int opensFor(pid_t pid) {
  int opened = 0;
  for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
    if (HANDLE h = OpenProcess(right, FALSE, static_cast<DWORD>(pid))) {
      ++opened;
      CloseHandle(h);
    }
  }
  return opened;
}

// These races need two forks within one clock tick of each other, which a
// loaded machine rarely grants a process at the normal class: the fixture
// runs ahead of the load beside it, in the real-time class.
void aheadOfTheLoad() {
  sched_param param{};
  param.sched_priority = 1;
  sched_setscheduler(0, SCHED_FIFO, &param);
}

// Waits up to a minute for pid to exit; its exit code, or -1 when it has not.
int exitWithin(pid_t pid) {
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
    usleep(10000);
  }
  return -1;
}

}  // namespace races
