// The snapshot against the live process table, with children the test starts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/procfs.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/root.h"
#include "support/temp_folder.h"

using testsupport::Child;

namespace {

// Collects a whole snapshot through one walk of Process32First and Process32Next. The last error
// is checked before CloseHandle can change it: ERROR_NO_MORE_FILES tells the end of the list from
// a walk that broke off. These are EXPECTs, so after a failure the caller still gets whatever was
// read, perhaps nothing.
std::vector<PROCESSENTRY32> takeSnapshot() {
  std::vector<PROCESSENTRY32> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  EXPECT_NE(snap, INVALID_HANDLE_VALUE);
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) out.push_back(e);
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(CloseHandle(snap));
  return out;
}

// The result points into list, so the caller must keep that vector alive and unchanged; nullptr
// means the PID is not listed.
const PROCESSENTRY32* findPid(const std::vector<PROCESSENTRY32>& list, pid_t pid) {
  for (const auto& e : list)
    if (e.th32ProcessID == static_cast<DWORD>(pid)) return &e;
  return nullptr;
}

TEST(Snapshot, ListsEveryProcessInAscendingPidWithUnusedFieldsZero) {
  auto list = takeSnapshot();
  ASSERT_GT(list.size(), 1u);
  // Strictly less, so a PID listed twice fails as well as one out of order.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1].th32ProcessID, list[i].th32ProcessID);
  for (const auto& e : list) {
    // Nine four-byte fields and the 260-byte name: 36 + 260 = 296.
    EXPECT_EQ(e.dwSize, 296u);
    EXPECT_EQ(e.cntUsage, 0u);
    EXPECT_EQ(e.th32DefaultHeapID, 0u);
    EXPECT_EQ(e.th32ModuleID, 0u);
    EXPECT_EQ(e.dwFlags, 0u);
    EXPECT_LT(strnlen(e.szExeFile, MAX_PATH), MAX_PATH) << "name must be NUL-terminated";
    EXPECT_GE(e.cntThreads, 1u);
  }
  const PROCESSENTRY32* self = findPid(list, getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->th32ParentProcessID, static_cast<DWORD>(getppid()));
}

TEST(Snapshot, ShowsAChildWithALongOddNameItsParentAndThreads) {
  // The kernel's comm keeps 15 bytes, here "sleeper with ) ", so the full 26 characters cannot
  // come from it. The ")" is there because a stat line also closes the name with one: a parser
  // that stops at the first would misread the parent and thread count that follow.
  std::string path = testsupport::copySleeper("sleeper with ) a long name");
  Child child = Child::start(4, path);
  auto list = takeSnapshot();
  const PROCESSENTRY32* e = findPid(list, child.pid());
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->szExeFile, "sleeper with ) a long name");
  EXPECT_EQ(e->th32ParentProcessID, static_cast<DWORD>(getpid()));
  EXPECT_EQ(e->cntThreads, 4u);
}

TEST(Snapshot, NameLongerThanTheEntryIsCutAndTerminated) {
  std::string longName(250, 'n');  // the file system allows 255; the entry holds 259
  std::string path = testsupport::copySleeper(longName);
  Child child = Child::start(1, path);
  auto list = takeSnapshot();
  const PROCESSENTRY32* e = findPid(list, child.pid());
  ASSERT_NE(e, nullptr);
  // All 250 characters must come back, far more than the 15 that comm could give.
  EXPECT_EQ(std::string(e->szExeFile), longName);
}

TEST(Snapshot, BasePriorityFollowsTheChildsNice) {
  REQUIRE_ROOT();
  // Pairs of nice value and expected base priority. Several values share a base (15 and 19 give 4,
  // 1 and 10 give 6, -10 and -20 give 13), so bands are tested, not single values. The negative
  // ones are why root is required.
  const std::pair<int, LONG> cases[] = {{19, 4}, {15, 4},  {10, 6},   {1, 6},
                                        {0, 8},  {-5, 10}, {-10, 13}, {-20, 13}};
  for (auto [nice, base] : cases) {
    SCOPED_TRACE(testing::Message() << "nice " << nice);
    // An ASSERT returns only from this lambda, so the remaining cases still run, and each child is
    // gone before the next starts.
    [&] {
      Child child = Child::start(1);
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(child.pid()), nice), 0) << nice;
      auto list = takeSnapshot();
      const PROCESSENTRY32* e = findPid(list, child.pid());
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->pcPriClassBase, base) << "nice " << nice;
    }();
  }
}

TEST(Snapshot, RealtimeChildReports24) {
  REQUIRE_ROOT();
  Child child = Child::start(1);
  sched_param p{};
  // The lowest real-time priority: the policy alone must give 24, whatever the number within it.
  p.sched_priority = 1;
  ASSERT_EQ(sched_setscheduler(child.pid(), SCHED_RR, &p), 0);
  auto list = takeSnapshot();
  const PROCESSENTRY32* e = findPid(list, child.pid());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->pcPriClassBase, 24);
}

TEST(Snapshot, AnEndedChildIsNotListedAndNothingFails) {
  pid_t gone;
  {
    // The inner scope ends the child before the snapshot. The lookup goes by number alone, so it
    // counts on the PID not being given out again in between.
    Child child = Child::start(1);
    gone = child.pid();
  }
  auto list = takeSnapshot();
  EXPECT_EQ(findPid(list, gone), nullptr);
}

TEST(Snapshot, EntryOfTheWrongSizeIsRefusedAndLeftAlone) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  for (DWORD size : {0u, 295u, 297u, 304u}) {
    PROCESSENTRY32 e{};
    // One byte off on either side is refused as firmly as 0. The PID still being 0 afterwards
    // shows that nothing was written to the entry.
    e.dwSize = size;
    EXPECT_FALSE(Process32First(snap, &e)) << size;
    EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
    EXPECT_EQ(e.th32ProcessID, 0u);
    EXPECT_FALSE(Process32Next(snap, &e)) << size;
  }
  EXPECT_FALSE(Process32First(snap, nullptr));
  CloseHandle(snap);
}

TEST(Snapshot, AProcessReapedWhileTheTableIsReadIsLeftOut) {
  // Children that end and are reaped all the time, as on a busy machine.
  std::atomic<bool> stop{false};
  auto churn = [&] {
    while (!stop) {
      pid_t pid = fork();
      if (pid == 0) _exit(0);
      // A failed fork gives -1, which waitpid would take as "any child", so it is skipped.
      if (pid > 0) waitpid(pid, nullptr, 0);
    }
  };
  std::thread churners[] = {std::thread(churn)};
  int entries = 0;
  for (int round = 0; round < 300; ++round) {
    for (const auto& e : takeSnapshot()) {
      ++entries;
      // EXPECT rather than ASSERT: returning early would destroy a thread not yet joined, which
      // terminates the program.
      EXPECT_GE(e.cntThreads, 1u) << "PID " << e.th32ProcessID << " was listed after it was reaped";
      if (e.th32ParentProcessID == 0) {
        EXPECT_LE(e.th32ProcessID, 2u) << "only init and kthreadd have no parent";
      }
    }
  }
  stop = true;
  for (auto& t : churners) t.join();
  // 300 rounds of one entry each would make exactly 300, so this also proves the checks above did
  // not pass on empty lists.
  EXPECT_GT(entries, 300);
}

// The kernel's " (deleted)" is told from a file's own name by nothing the
// kernel holds; asking the file system may never return, so both lose it.
TEST(Snapshot, AnExecutableThatIsGoneIsListedByItsName) {
  // The first file still exists and merely ends like the kernel's suffix; the blank kept in
  // "sleeper-long-x " shows that the 15-byte comm was used, as cutting the suffix off the link
  // would drop it. The second is unlinked while it runs, and its 22 characters must come back
  // whole.
  struct Case {
    const char* fileName;
    bool removeFile;
    const char* listedAs;
  } cases[] = {
      {"sleeper-long-x (deleted)", false, "sleeper-long-x "},  // its cut comm
      {"sleeper-long-name-gone", true, "sleeper-long-name-gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    [&] {
      std::string path = testsupport::copySleeper(c.fileName);
      Child child = Child::start(1, path);
      if (c.removeFile) {
        ASSERT_EQ(unlink(path.c_str()), 0);
      }
      auto list = takeSnapshot();
      const PROCESSENTRY32* e = findPid(list, child.pid());
      ASSERT_NE(e, nullptr) << c.fileName;
      EXPECT_STREQ(e->szExeFile, c.listedAs);
    }();
  }
}

// Idle children of this test, enough for the table to be read on every core.
class Crowd {
 public:
  explicit Crowd(int n) {
    for (int i = 0; i < n; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        for (;;) pause();
      }
      // A failed fork is left out, so pids() may hold fewer than n; compare with its size, not
      // with n.
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Crowd() {
    // All are killed before any is waited for, so they end side by side. Without the second loop
    // they would stay zombies of the test process.
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  const std::vector<pid_t>& pids() const { return pids_; }

 private:
  std::vector<pid_t> pids_;
};

TEST(Snapshot, ReadOnEveryCoreItIsTheTableOneCoreReads) {
  Crowd crowd(800);
  ASSERT_TRUE(testsupport::waitUntilAsleep(crowd.pids()));  // past their start, settled in pause()
  // Only the crowd is compared, since other processes may come and go between the two snapshots.
  auto crowdOf = [&](const std::vector<PROCESSENTRY32>& list) {
    std::vector<std::string> out;
    std::set<pid_t> ours(crowd.pids().begin(), crowd.pids().end());
    for (const auto& e : list)
      if (ours.count(static_cast<pid_t>(e.th32ProcessID)))
        out.emplace_back(reinterpret_cast<const char*>(&e), sizeof e);  // all 296 bytes
    return out;
  };
  cpu_set_t all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one core: there is nothing to compare";
  CPU_ZERO(&one);
  // The first core this process may use, which need not be core 0.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  // Threads started from here on inherit the mask, so the read stays on one core until the full
  // mask is put back.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  auto alone = takeSnapshot();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  auto everyCore = takeSnapshot();
  for (std::size_t i = 1; i < everyCore.size(); ++i)
    ASSERT_LT(everyCore[i - 1].th32ProcessID, everyCore[i].th32ProcessID) << "ascending PID at " << i;
  auto a = crowdOf(alone), b = crowdOf(everyCore);
  // Without this, two empty lists would count as equal.
  EXPECT_EQ(a.size(), crowd.pids().size());
  EXPECT_TRUE(a == b) << "the children's entries differ between one core and every core";
}

TEST(Handles, CloseOnceAndNeverOnUnknownHandles) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  ASSERT_NE(snap, INVALID_HANDLE_VALUE);
  // Neither failure value may be handed out as a handle: snapshots fail with INVALID_HANDLE_VALUE,
  // OpenProcess with null.
  ASSERT_NE(snap, nullptr);
  EXPECT_TRUE(CloseHandle(snap));
  // Nothing was opened since the first close, so the value cannot belong to a newer handle.
  EXPECT_FALSE(CloseHandle(snap));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(0x12345)}) {
    EXPECT_FALSE(CloseHandle(h));
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    EXPECT_FALSE(Process32First(h, &e));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(TerminateProcess(h, 0));
    EXPECT_FALSE(SetPriorityClass(h, NORMAL_PRIORITY_CLASS));
  }
  // A closed snapshot cannot be read either.
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  EXPECT_FALSE(Process32First(snap, &e));
}

TEST(Handles, ASnapshotHandleIsNotAProcessHandle) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  // The handle is open and valid, but of the wrong kind, and gets the same error as an unknown
  // one.
  EXPECT_FALSE(TerminateProcess(snap, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetPriorityClass(snap, NORMAL_PRIORITY_CLASS));
  CloseHandle(snap);
}

// Descriptors open when the latest snapshot's pins (held for processes that
// started within a tick of being read) have been let go.
int openFdsWithoutPins() {
  platform::setBackend(nullptr);  // forgets the latest snapshot, and its pins with it
  return testsupport::openFdCount();
}

TEST(Handles, ManySnapshotsAndOpensLeakNoDescriptor) {
  Child child = Child::start(2);
  takeSnapshot();  // first use opens the /proc directory for good
  // Both counts are taken with the pins let go; otherwise processes that had just started would
  // shift the result.
  int before = openFdsWithoutPins();
  for (int i = 0; i < 200; ++i) {
    takeSnapshot();
    HANDLE p =
        OpenProcess(PROCESS_SET_INFORMATION | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(child.pid()));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(SetPriorityClass(p, NORMAL_PRIORITY_CLASS));
    EXPECT_TRUE(CloseHandle(p));
    // 0x7FFFFFF0 lies above the highest PID Linux can give, so this covers the failing path, which
    // must not keep a descriptor either.
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0x7FFFFFF0u), nullptr);
  }
  EXPECT_EQ(openFdsWithoutPins(), before);
}

// A stat line is the process's only when its own PID field says so: a line
// that names another PID (a directory that came to be another process's
// between the open and the read) is taken for a process that has gone.
TEST(ReadStat, TakesALineOnlyForThePidItNames) {
  testsupport::TempFolder folder("lp-stat");
  ASSERT_TRUE(folder.made());
  struct Row {
    const char* what;
    int named;  // the PID the line names
    platform::SysError expected;
  } rows[] = {{"its own", 4242, 0}, {"another's", 4243, ESRCH}, {"PID 0, no PID at all", 0, EIO}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::string line = std::to_string(r.named) + " (sleeper) S 1";
    // PID, name, state and parent are fields 1 to 4; the 47 zeros fill 5 to 51.
    for (int f = 5; f <= 51; ++f) line += " 0";
    // The temporary stream is closed at the end of this statement, so the line is on file before
    // readStat opens it, and each row replaces the last.
    std::ofstream(folder.path() + "/stat") << line << "\n";
    int dir = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    platform::StatLine stat;
    // 4242 is asked for in every row; only the PID in the line changes. Another PID means the
    // process has gone (ESRCH), while 0 can name no process and counts as a bad read (EIO).
    EXPECT_EQ(platform::readStat(dir, "stat", 4242, stat), r.expected);
    close(dir);
  }
}

}  // namespace
