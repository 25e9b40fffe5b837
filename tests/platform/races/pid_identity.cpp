// A listed PID taken by another process: after the snapshot, within the
// same clock tick, while the snapshot is held up, and between the two reads
// of a cut name. No newcomer may be opened for an act.
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "../../support/children.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "races.h"

namespace races {

// The clock the kernel counts start times in: ticks since boot.
unsigned long long bootTicks() {
  static const long perSecond = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * static_cast<unsigned long long>(perSecond) +
         static_cast<unsigned long long>(ts.tv_nsec) /
             (1000000000ULL / static_cast<unsigned long long>(perSecond));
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
  // Read at once, the first process is pinned (it started within the tick);
  // read once two ticks have passed, it is not, and its start time alone must
  // tell it from the newcomer. Each way once.
  for (bool aged : {false, true}) {
    pid_t first = startSleeper();
    if (aged) {
      unsigned long long start = testsupport::startTickOf(first);
      if (!testsupport::waitFor([&] { return bootTicks() >= start + 2; }))
        return failed("the clock did not move on two ticks");
    }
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
    std::printf("a newcomer under a listed PID (%s) was neither opened nor taken for the listed process\n",
                aged ? "read two ticks after its start" : "read within its first tick");
  }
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
  preempted.sameTick = preempted.second == preempted.first &&
                       testsupport::startTickOf(preempted.second) == preempted.firstStart;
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

}  // namespace races
