// Makes the races and faults of a real system happen on demand, mostly as
// PID 1 of a fresh PID namespace whose PIDs it steers through ns_last_pid (see
// process_calls_test.cpp). Each mode prints what it measured and exits 0 when
// nothing was reached that should not have been; otherwise it says on stderr
// which check failed, and exits 1.
//
//   race_helper pidreuse SLEEPER    a later process takes a listed PID
//   race_helper sametick ROUNDS     ... within the same clock tick
//   race_helper preempted ROUNDS    ... while the snapshot is held up right
//                                   after reading the first one's line
//   race_helper carefulread ROUNDS  ... between the quick and the careful read
//                                   of a cut name, and a third takes it in
//                                   the second one's tick
//   race_helper threadreuse ROUNDS  a thread's ID is taken by another process
//                                   while SetPriorityClass runs
//   race_helper threadspawn ROUNDS  the process keeps starting threads while
//                                   SetPriorityClass runs
//   race_helper manythreads         a process of more threads than one read of
//                                   its task directory held, whose first
//                                   threads end while the threads are listed
//   race_helper stuckfs SLEEPER     the executable of a process lives on a
//                                   file system that stopped answering (run
//                                   in a mount namespace of its own)
//   race_helper stuckusers          the user database is on a file system that
//                                   stopped answering (a mount namespace of
//                                   its own)
//   race_helper hiddenproc          /proc hides other users' processes
//                                   (hidepid=2; a mount namespace of its own)
//   race_helper foreignproc         /proc shows an outer namespace (run without
//                                   --mount-proc)
//   race_helper coincidingpids      ... and this process has the same PID there
//                                   as in its own namespace (run as it is)
//   race_helper procretry           /proc cannot be opened at first use
//   race_helper procgone            /proc is an empty file system (run in a
//                                   mount namespace of its own)
//
// --older-kernel after the mode takes the paths of kernels before Linux 6.9.
// The modes of many rounds stop at their round count or after kSeconds,
// whichever comes first, so that a loaded machine makes them slower to
// converge, never hang.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/children.h"
#include "../support/normal_priority.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "stuck_fs.h"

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

// Says which check failed, for the test that runs this helper to show.
int failed(const std::string& check) {
  std::fprintf(stderr, "race_helper: failed: %s\n", check.c_str());
  return 1;
}

// The same, from a process forked for one check: it ends there.
[[noreturn]] void childFailed(const std::string& check) {
  failed(check);
  _exit(1);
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
    testsupport::waitForExec(pid, sleeper);  // only its PID matters here, but as the sleeper's
    return pid;
  };
  pid_t first = startSleeper();
  snapshot();  // records the first process under its PID
  HANDLE listed = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(first));
  if (!listed) return failed("the listed process could not be opened to read");
  end(first);
  setNextPid(first);
  pid_t second = startSleeper();
  if (second != first) return failed("second != first: could not force the reuse");
  if (OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second)) != nullptr)
    return failed("OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second)) != nullptr");
  if (GetLastError() != ERROR_INVALID_PARAMETER) return failed("GetLastError() != ERROR_INVALID_PARAMETER");
  if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(second)) != nullptr)
    return failed("OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(second)) != nullptr");
  if (kill(second, 0) != 0) return failed("kill(second, 0) != 0: the newcomer was not touched");
  snapshot();  // a new snapshot lists the newcomer: now it may be opened
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(second));
  if (h == nullptr) return failed("the newcomer, listed now, could not be opened");
  // Same PID, same executable, same parent: still another process.
  SetLastError(1);
  if (CompareObjectHandles(listed, h) || GetLastError() != ERROR_SUCCESS)
    return failed("CompareObjectHandles(listed, h) || GetLastError() != ERROR_SUCCESS");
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
    unsigned long long firstStart = testsupport::startTickOf(first);
    end(first);
    setNextPid(first);
    pid_t second = forkPausing();
    if (second == first) {
      ++reused;
      if (testsupport::startTickOf(second) == firstStart) ++sameTick;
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
  if (done < 20 || reused < done / 2)
    return failed("done < 20 || reused < done / 2: the fixture did not force the reuse");
  return reached == 0 ? 0 : failed("a newcomer under a listed PID was opened");
}

// The clock tick a process started in, as /proc gives it (0 once it is gone).
using Tick = unsigned long long;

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
pid_t handOver(pid_t pid, const char* name = nullptr) {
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

// The snapshot is held up right after it read one process's line, while that
// process ends and a newcomer takes its PID in the tick it started in; then
// the reader goes on, past that tick, as a pre-empted one would.
struct Preempted {
  pid_t first = 0;
  pid_t second = 0;
  Tick firstStart = 0;
  bool sameTick = false;
} preempted;

void replaceAfterItsLine(int pid) {
  if (pid != preempted.first || preempted.second) return;
  preempted.second = handOver(preempted.first, "newcomer");
  preempted.sameTick =
      preempted.second == preempted.first && testsupport::startTickOf(preempted.second) == preempted.firstStart;
  testsupport::waitPastStartTick(preempted.second);  // so that a clock read now calls the line old
}

int preemptedRead(int rounds) {
  aheadOfTheLoad();
  platform::testhooks::afterStatRead = replaceAfterItsLine;
  int reused = 0, listedFirstOne = 0, reached = 0, done = 0;
  for (auto started = std::chrono::steady_clock::now(); done < rounds && inTime(started); ++done) {
    preempted = Preempted{};
    preempted.first = forkPausing();
    preempted.firstStart = testsupport::startTickOf(preempted.first);
    // Opening the newcomer is right only where the snapshot read its fields.
    bool listedFirst = snapshotNaming(preempted.first) != "newcomer";
    if (preempted.sameTick) {
      ++reused;
      if (listedFirst) {
        ++listedFirstOne;
        reached += opensFor(preempted.second);
      }
    }
    if (preempted.second)
      end(preempted.second);
    else
      end(preempted.first);
  }
  platform::testhooks::afterStatRead = nullptr;
  std::printf(
      "rounds %d, PID taken in the first process's tick %d, of them the first listed %d, newcomer opened"
      " while the first was listed %d\n",
      done, reused, listedFirstOne, reached);
  if (done < 20 || reused < done / 4)
    return failed("done < 20 || reused < done / 4: the fixture did not force the reuse");
  return reached == 0 ? 0 : failed("a newcomer under a listed PID was opened");
}

// A process with a cut name is read twice, quickly and then with care. Between
// the two its PID goes to a second process; after the snapshot, a third takes
// it in the second one's tick.
struct Careful {
  pid_t first = 0;
  pid_t second = 0;
} careful;

void replaceBeforeTheCarefulRead(int pid) {
  if (pid != careful.first || careful.second) return;
  careful.second = handOver(careful.first, "second-process!");
}

int carefulRead(int rounds) {
  aheadOfTheLoad();
  platform::testhooks::afterStatRead = replaceBeforeTheCarefulRead;
  int forced = 0, reached = 0, done = 0;
  for (auto started = std::chrono::steady_clock::now(); done < rounds && inTime(started); ++done) {
    careful = Careful{};
    careful.first = forkPausingNamed("a-cut-name-here");
    testsupport::waitPastStartTick(careful.first);  // its start time alone would identify it
    snapshot();
    pid_t third = 0;
    if (careful.second == careful.first) {
      Tick secondStart = testsupport::startTickOf(careful.second);
      third = handOver(careful.second);
      if (third == careful.second && testsupport::startTickOf(third) == secondStart) {
        ++forced;
        reached += opensFor(third);
      }
    } else if (careful.second) {
      end(careful.second);
    }
    if (third) end(third);
    if (!careful.second) end(careful.first);
  }
  platform::testhooks::afterStatRead = nullptr;
  std::printf("rounds %d, third process in the second one's tick %d, third opened %d\n", done, forced,
              reached);
  if (done < 20 || forced < done / 4) return failed("done < 20 || forced < done / 4");
  return reached == 0 ? 0 : failed("a newcomer under a listed PID was opened");
}

// A process of two threads; the second ends when a byte arrives on the pipe.
struct TwoThreads {
  pid_t pid;
  pid_t secondTid;
  int pipeWrite;
};

TwoThreads startTwoThreads() {
  int fds[2];
  if (pipe(fds) != 0) childFailed("pipe(fds) != 0");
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
  failed("the target started no thread to take the ID of");
  std::exit(1);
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
    if (!h) return failed("the target could not be opened to set its class");
    if (!SetPriorityClass(h, IDLE_PRIORITY_CLASS)) ++refused;
    CloseHandle(h);
    if (touched(decoy)) ++reniced;
    if (getpriority(PRIO_PROCESS, static_cast<id_t>(target.pid)) != 19)
      return failed("the process itself did not get the class");
    end(decoy);
    close(target.pipeWrite);
    end(target.pid);
  }
  std::printf("rounds %d, thread ID given to another process %d, that process reniced %d, calls failed %d\n",
              done, decoysPlaced, reniced, refused);
  if (done < 20 || decoysPlaced < done / 2) return failed("done < 20 || decoysPlaced < done / 2");
  return reniced == 0 ? 0 : failed("another process holding a thread's ID was reniced");
}

// Threads of pid whose nice value is not `nice`; a thread that ends while it
// is looked at is not counted.
int threadsNotAt(pid_t pid, int nice) {
  auto threads = testsupport::threadsOf(pid);
  if (threads.empty()) return -1;  // a live process has a thread: its folder could not be read
  return static_cast<int>(
      std::count_if(threads.begin(), threads.end(), [&](const auto& t) { return t.nice != nice; }));
}

int threadSpawn(int rounds) {
  pid_t spawner = testsupport::startThreadSpawner();
  // Its threads at their pace: each of the four spawners keeps dozens alive.
  if (!testsupport::waitFor([&] { return testsupport::threadsOf(spawner).size() > 40; }))
    return failed("the spawner did not reach its pace");
  snapshot();
  int done = 0, refused = 0, wrongRounds = 0, mostWrong = 0;
  for (auto started = std::chrono::steady_clock::now(); done < rounds && inTime(started); ++done) {
    bool low = done % 2 == 0;
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(spawner));
    if (!h) return failed("the target could not be opened to set its class");
    BOOL ok = SetPriorityClass(h, low ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    CloseHandle(h);
    if (!ok) {
      ++refused;
      continue;
    }
    int wrong = threadsNotAt(spawner, low ? 19 : 0);
    if (wrong < 0) return failed("wrong < 0");
    if (wrong > 0) ++wrongRounds;
    mostWrong = std::max(mostWrong, wrong);
  }
  end(spawner);
  std::printf(
      "rounds %d, calls failed %d, rounds with a thread left at the old class %d (at most %d threads)\n",
      done, refused, wrongRounds, mostWrong);
  if (done < 20) return failed("done < 20");
  if (refused > done / 10) return failed("refused > done / 10: it must converge, not give up");
  // A thread still being created when its creator changed keeps the former
  // class (SetPriorityClass in processapi.h): the kernel lists it only once it
  // is created, so no pass can see it before; at most one per spawner, in a
  // rare round. Threads started meanwhile and missed for want of another pass
  // would be left in most rounds, several at a time.
  if (wrongRounds > done / 100 || mostWrong > 4)
    return failed("threads were left with another class after a success");
  return 0;
}

// The process of manyThreads: any of its threads but the first ends when
// signalled. After every read of its threads, the one the next read would
// start from (in a fresh namespace, the next ID: threads are listed in the
// order they were made) and the first kBatch listed end, as threads of a
// busy pool do: a listing resumed by position then passes over live ones.
constexpr int kManyThreads = 1600, kBatch = 40, kListings = 10;
pid_t manyThreaded = 0;
int listings = 0;
std::size_t firstRead = 0;  // how many threads the first read of all found

void endTheLastListed(const std::vector<int>& tids) {
  if (listings == 0) firstRead = tids.size();
  if (++listings > kListings || tids.size() < kBatch + 2) return;
  auto exists = [](int tid) {
    return access(("/proc/" + std::to_string(manyThreaded) + "/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
  };
  std::vector<int> ending;
  for (int next = tids.back() + 1; next < tids.back() + 100; ++next)
    if (exists(next)) {
      ending.push_back(next);
      break;
    }
  for (std::size_t i = 0; i < tids.size() && ending.size() <= kBatch; ++i)  // the first listed, not the skipped
    if (tids[i] != manyThreaded && exists(tids[i])) ending.push_back(tids[i]);
  for (int tid : ending) syscall(SYS_tgkill, manyThreaded, tid, SIGUSR1);
  testsupport::waitFor([&] { return std::none_of(ending.begin(), ending.end(), exists); });
}

thread_local bool told = false;

int manyThreads() {
  int ready[2];
  if (pipe(ready) != 0) return failed("pipe");
  manyThreaded = fork();
  if (manyThreaded == 0) {
    struct sigaction tell {};
    tell.sa_handler = [](int) { told = true; };
    sigaction(SIGUSR1, &tell, nullptr);
    for (int i = 1; i < kManyThreads; ++i)
      std::thread([] {
        while (!told) pause();
      }).detach();
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) return failed("the process of many threads did not start them");
  if (!testsupport::waitFor([] { return testsupport::threadsOf(manyThreaded).size() == kManyThreads; }))
    return failed("the process of many threads did not start them all");
  snapshot();
  HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(manyThreaded));
  if (!h) return failed("the target could not be opened to set its class");
  platform::testhooks::betweenDirectoryReads = endTheLastListed;
  BOOL ok = SetPriorityClass(h, IDLE_PRIORITY_CLASS);
  platform::testhooks::betweenDirectoryReads = nullptr;
  CloseHandle(h);
  int left = threadsNotAt(manyThreaded, 19);
  std::printf("%d threads, the first read found %zu, %d listings ending some: call %s, %d threads left at the "
              "old class\n",
              kManyThreads, firstRead, std::min(listings, kListings), ok ? "succeeded" : "failed", left);
  end(manyThreaded);
  if (!ok) return failed("SetPriorityClass failed");
  // A listing split over reads is resumed by position, and the threads that
  // end in between hide live ones: one read holds them all.
  if (firstRead != kManyThreads) return failed("the threads were not listed in one read");
  return left == 0 ? 0 : failed("threads listed before the call were left at the old class");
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
  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (s == INVALID_HANDLE_VALUE) return failed("s == INVALID_HANDLE_VALUE");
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
  if (!untouched) return failed("the child was touched");
  return clear == 2 ? 0
                    : failed("an open was refused with an error that does not say the system cannot tell");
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
  if (mode == "coincidingpids") return coincidingPids();
  if (mode == "procgone") return procGone();
  if (getpid() != 1) return failed("not PID 1 of a new PID namespace");
  if (mode == "pidreuse" && argc > 2) return pidReuse(argv[2]);
  if (mode == "sametick" && n > 0) return sameTick(n);
  if (mode == "threadreuse" && n > 0) return threadReuse(n);
  if (mode == "threadspawn" && n > 0) return threadSpawn(n);
  if (mode == "manythreads") return manyThreads();
  if (mode == "stuckfs" && argc > 2) return stuckFs(argv[2]);
  if (mode == "stuckusers") return stuckUsers();
  if (mode == "hiddenproc") return hiddenProc();
  if (mode == "preempted" && n > 0) return preemptedRead(n);
  if (mode == "carefulread" && n > 0) return carefulRead(n);
  return failed("no such mode, or its argument is missing: " + mode);
}
