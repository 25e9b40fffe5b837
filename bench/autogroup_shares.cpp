// What Low and High weigh against under autogroup scheduling: the share of
// one core a CPU-bound process gets, given a class, beside a CPU-bound hog of
// another session. Twice: the process alone in its session (whose autogroup
// then follows the class) and sharing its session with a sleeping sibling
// (whose group is left alone, so the class weighs only within the session).
// Every process is this program's own, on one core; run as root (High is a
// raise).
//
//     lp_autogroup_shares [seconds per measurement, default 3]
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/processapi.h"

namespace {

// A busy loop in a session of its own; with a sleeping sibling in that
// session when shared.
pid_t startSpinner(bool shared) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    setsid();
    if (shared && fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      for (;;) pause();
    }
    (void)!write(ready[1], "r", 1);
    volatile unsigned long spins = 0;
    for (;;) spins = spins + 1;
  }
  char c;
  (void)!read(ready[0], &c, 1);
  close(ready[0]);
  close(ready[1]);
  return pid;
}

// User and system ticks a process has run.
unsigned long long ticksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return utime + stime;
}

std::string autogroupOf(pid_t pid) {
  std::string line;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/autogroup"), line);
  return line;
}

bool setClass(pid_t pid, DWORD cls) {
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  bool done = SetPriorityClass(h, cls);
  CloseHandle(h);
  return done;
}

// The subject's percentage of what the two ran in the interval.
double shareOf(pid_t subject, pid_t hog, int seconds) {
  unsigned long long s0 = ticksOf(subject), h0 = ticksOf(hog);
  sleep(static_cast<unsigned>(seconds));
  unsigned long long s = ticksOf(subject) - s0, h = ticksOf(hog) - h0;
  return s + h == 0 ? 0 : 100.0 * static_cast<double>(s) / static_cast<double>(s + h);
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::ifstream enabled("/proc/sys/kernel/sched_autogroup_enabled");
  std::string on;
  std::getline(enabled, on);
  std::printf("autogroup scheduling: %s\n", on == "1" ? "on" : "off or absent");
  // One core for all: the last one this program may use.
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  int core = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) core = c;
  CPU_ZERO(&set);
  CPU_SET(core, &set);
  sched_setaffinity(0, sizeof set, &set);
  std::printf(
      "core %d, %d s a measurement; share of the core between the process and another session's hog\n\n",
      core, seconds);
  std::printf("%-44s %-8s %8s  %s\n", "process", "class", "share", "its autogroup");
  pid_t hog = startSpinner(false);
  for (bool shared : {false, true}) {
    pid_t subject = startSpinner(shared);
    const char* name = shared ? "sharing its session with a sleeper" : "alone in its session";
    struct {
      DWORD cls;
      const char* label;
    } classes[] = {
        {NORMAL_PRIORITY_CLASS, "Normal"}, {IDLE_PRIORITY_CLASS, "Low"}, {HIGH_PRIORITY_CLASS, "High"}};
    for (const auto& c : classes) {
      if (!setClass(subject, c.cls)) {
        std::printf("%-44s %-8s refused (%lu)\n", name, c.label, static_cast<unsigned long>(GetLastError()));
        continue;
      }
      double share = shareOf(subject, hog, seconds);
      std::printf("%-44s %-8s %7.1f %%  %s\n", name, c.label, share, autogroupOf(subject).c_str());
    }
    kill(-subject, SIGKILL);
    kill(subject, SIGKILL);
    waitpid(subject, nullptr, 0);
  }
  kill(hog, SIGKILL);
  waitpid(hog, nullptr, 0);
  return 0;
}
