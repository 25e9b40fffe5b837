// Threads that end, start, or give their IDs to other processes while a
// class is set: every thread listed gets the class, nothing else does.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../../support/children.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "races.h"

namespace races {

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
    return access(("/proc/" + std::to_string(manyThreaded) + "/task/" + std::to_string(tid)).c_str(), F_OK) ==
           0;
  };
  std::vector<int> ending;
  for (int next = tids.back() + 1; next < tids.back() + 100; ++next)
    if (exists(next)) {
      ending.push_back(next);
      break;
    }
  for (std::size_t i = 0; i < tids.size() && ending.size() <= kBatch;
       ++i)  // the first listed, not the skipped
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
  std::printf(
      "%d threads, the first read found %zu, %d listings ending some: call %s, %d threads left at the "
      "old class\n",
      kManyThreads, firstRead, std::min(listings, kListings), ok ? "succeeded" : "failed", left);
  end(manyThreaded);
  if (!ok) return failed("SetPriorityClass failed");
  // A listing split over reads is resumed by position, and the threads that
  // end in between hide live ones: one read holds them all.
  if (firstRead != kManyThreads) return failed("the threads were not listed in one read");
  return left == 0 ? 0 : failed("threads listed before the call were left at the old class");
}

}  // namespace races
