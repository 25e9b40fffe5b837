// Runs as PID 1 of a fresh PID namespace (see process_calls_test.cpp): makes a
// new process take the PID of one that a snapshot recorded, and checks that
// OpenProcess refuses it. Exit code 0 when all holds; otherwise the step that
// failed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/processapi.h"

static pid_t startSleeper(const char* path) {
  pid_t pid = fork();
  if (pid == 0) {
    execl(path, path, "1", static_cast<char*>(nullptr));
    _exit(127);
  }
  usleep(100000);  // let it exec; only its PID matters here
  return pid;
}

static void snapshot() {
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  CloseHandle(s);
}

int main(int argc, char** argv) {
  if (argc < 2 || getpid() != 1) return 2;
  pid_t first = startSleeper(argv[1]);
  snapshot();  // records the first process under its PID
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);

  std::ofstream("/proc/sys/kernel/ns_last_pid") << first - 1;
  pid_t second = startSleeper(argv[1]);
  if (second != first) return 3;  // could not force the reuse

  if (OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second)) != nullptr) return 4;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return 5;
  if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(second)) != nullptr) return 6;
  if (kill(second, 0) != 0) return 7;  // the newcomer was not touched

  snapshot();  // a new snapshot lists the newcomer: now it may be opened
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second));
  if (h == nullptr) return 8;
  CloseHandle(h);
  kill(second, SIGKILL);
  waitpid(second, nullptr, 0);
  return 0;
}
