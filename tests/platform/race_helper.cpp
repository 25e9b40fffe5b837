// Makes the races of a busy machine happen on demand, as PID 1 of a fresh PID
// namespace whose PIDs it steers through ns_last_pid (see
// process_calls_test.cpp). Each mode prints what it measured and exits 0 when
// nothing was reached that should not have been; otherwise with the number of
// the check that failed.
//
//   race_helper pidreuse SLEEPER    a later process takes a listed PID
//   race_helper sametick ROUNDS     ... within the same clock tick
//   race_helper threadreuse ROUNDS  a thread's ID is taken by another process
//                                   while SetPriorityClass runs
//   race_helper foreignproc         /proc shows an outer namespace (run without
//                                   --mount-proc)
//   race_helper procretry           /proc cannot be opened at first use
//   race_helper procgone            /proc is an empty file system (run in a
//                                   mount namespace of its own)
//
// --older-kernel after the mode takes the paths of kernels before Linux 6.9.
// The modes of many rounds stop at their round count or after kSeconds,
// whichever comes first, so that a loaded machine makes them slower to
// converge, never hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "../support/normal_priority.h"

namespace {

constexpr auto kSeconds = std::chrono::seconds(90);

// True while a loop of rounds may go on.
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

unsigned long long startTimeOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t pos = close + 2;
  while (pos < text.size()) {
    std::size_t next = text.find(' ', pos);
    fields.push_back(text.substr(pos, next - pos));
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return fields.size() > 19 ? std::strtoull(fields[19].c_str(), nullptr, 10) : 0;  // field 22
}

bool touched(pid_t pid) {
  errno = 0;
  int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(pid));
  return kill(pid, 0) != 0 || nice != 0;
}

int pidReuse(const char* sleeper) {
  auto startSleeper = [&] {
    pid_t pid = fork();
    if (pid == 0) {
      execl(sleeper, sleeper, "1", static_cast<char*>(nullptr));
      _exit(127);
    }
    usleep(100000);  // let it exec; only its PID matters here
    return pid;
  };
  pid_t first = startSleeper();
  snapshot();  // records the first process under its PID
  HANDLE listed = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(first));
  if (!listed) return 9;
  end(first);
  setNextPid(first);
  pid_t second = startSleeper();
  if (second != first) return 3;  // could not force the reuse
  if (OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second)) != nullptr) return 4;
  if (GetLastError() != ERROR_INVALID_PARAMETER) return 5;
  if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(second)) != nullptr) return 6;
  if (kill(second, 0) != 0) return 7;  // the newcomer was not touched
  snapshot();  // a new snapshot lists the newcomer: now it may be opened
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second));
  if (h == nullptr) return 8;
  // Same PID, same executable, same parent: still another process.
  SetLastError(1);
  if (CompareObjectHandles(listed, h) || GetLastError() != ERROR_SUCCESS) return 10;
  CloseHandle(h);
  CloseHandle(listed);
  end(second);
  std::printf("a newcomer under a listed PID was neither opened nor taken for the listed process\n");
  return 0;
}

int sameTick(int rounds) {
  int reused = 0, sameTick = 0, reached = 0, done = 0;
  for (auto started = std::chrono::steady_clock::now(); done < rounds && inTime(started); ++done) {
    pid_t first = forkPausing();
    snapshot();
    unsigned long long firstStart = startTimeOf(first);
    end(first);
    setNextPid(first);
    pid_t second = forkPausing();
    if (second == first) {
      ++reused;
      if (startTimeOf(second) == firstStart) ++sameTick;
      HANDLE a = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second));
      HANDLE b = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(second));
      if (a || b) ++reached;
      if (a) CloseHandle(a);
      if (b) CloseHandle(b);
    }
    end(second);
  }
  std::printf("rounds %d, PID reused %d, in the same tick %d, newcomer opened %d\n", done, reused, sameTick,
              reached);
  if (done < 20 || reused < done / 2) return 3;  // the fixture did not force the reuse
  return reached == 0 ? 0 : 4;
}

// A process of two threads; the second ends when a byte arrives on the pipe.
struct TwoThreads {
  pid_t pid;
  pid_t secondTid;
  int pipeWrite;
};

TwoThreads startTwoThreads() {
  int fds[2];
  if (pipe(fds) != 0) std::exit(20);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    std::thread([fd = fds[0]] {
      char c;
      (void)!read(fd, &c, 1);
    }).detach();
    for (;;) pause();
  }
  close(fds[0]);
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  for (int tries = 0; tries < 5000; ++tries) {
    std::vector<pid_t> tids;
    for (int tid = pid + 1; tid < pid + 64; ++tid) {
      struct stat st {};
      if (stat((dir + "/" + std::to_string(tid)).c_str(), &st) == 0) tids.push_back(tid);
    }
    if (!tids.empty()) return {pid, tids.front(), fds[1]};
    usleep(1000);
  }
  std::exit(21);
}

TwoThreads target;
pid_t decoy;
int decoysPlaced = 0;

// Ends the second thread and gives its ID to a process of another group,
// between the listing of the threads and the first change.
void reuseSecondThreadId(int, const std::vector<int>&) {
  (void)!write(target.pipeWrite, "x", 1);
  std::string task = "/proc/" + std::to_string(target.pid) + "/task/" + std::to_string(target.secondTid);
  struct stat st {};
  for (int tries = 0; tries < 5000 && stat(task.c_str(), &st) == 0; ++tries) usleep(200);
  // The ID may take a moment to be free again after the thread's directory went.
  for (int tries = 0; tries < 50; ++tries) {
    setNextPid(target.secondTid);
    decoy = forkPausing();
    if (decoy == target.secondTid) {
      ++decoysPlaced;
      return;
    }
    end(decoy);
    usleep(100);
  }
  decoy = forkPausing();
}

int threadReuse(int rounds) {
  platform::testhooks::afterThreadsListed = reuseSecondThreadId;
  int reniced = 0, refused = 0, done = 0;
  for (auto started = std::chrono::steady_clock::now(); done < rounds && inTime(started); ++done) {
    target = startTwoThreads();
    snapshot();
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(target.pid));
    if (!h) return 5;
    if (!SetPriorityClass(h, IDLE_PRIORITY_CLASS)) ++refused;
    CloseHandle(h);
    if (touched(decoy)) ++reniced;
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(target.pid)) != 19) return 6;  // the process itself got it
    end(decoy);
    close(target.pipeWrite);
    end(target.pid);
  }
  std::printf("rounds %d, thread ID given to another process %d, that process reniced %d, calls failed %d\n",
              done, decoysPlaced, reniced, refused);
  if (done < 20 || decoysPlaced < done / 2) return 3;
  return reniced == 0 ? 0 : 4;
}

int foreignProc() {
  if (getpid() != 1) return 2;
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
  if (listed < 2) return 3;  // listing still works
  if (opened != 0 || clear != 2 * listed) return 4;
  return untouched ? 0 : 5;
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
  if (first != INVALID_HANDLE_VALUE) return 3;
  if (error != ERROR_TOO_MANY_OPEN_FILES) return 4;
  HANDLE again = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (again == INVALID_HANDLE_VALUE) return 5;  // /proc is opened once it can be
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  if (!Process32First(again, &e)) return 6;
  CloseHandle(again);
  std::printf("first snapshot refused with too many open files, the next one read the table\n");
  return 0;
}

int procGone() {
  if (system("mount -t tmpfs none /proc") != 0) return 2;
  pid_t child = forkPausing();
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (s == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(s);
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
  return clear == 2 && untouched ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  testsupport::takeNormalPriority();  // what it forks starts untouched
  if (argc > 1 && std::strcmp(argv[argc - 1], "--older-kernel") == 0) {
    platform::testhooks::olderKernel = true;
    --argc;
  }
  std::string mode = argc > 1 ? argv[1] : "";
  int n = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "procretry") return procRetry();
  if (mode == "foreignproc") return foreignProc();
  if (mode == "procgone") return procGone();
  if (getpid() != 1) return 2;
  if (mode == "pidreuse" && argc > 2) return pidReuse(argv[2]);
  if (mode == "sametick" && n > 0) return sameTick(n);
  if (mode == "threadreuse" && n > 0) return threadReuse(n);
  return 2;
}
