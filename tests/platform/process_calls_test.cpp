// OpenProcess, SetPriorityClass and TerminateProcess against real children.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_paths.h"
#include "platform/backend.h"
#include "platform/linux/host.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/root.h"

using testsupport::Child;

namespace {

DWORD pidOf(const Child& c) {
  return static_cast<DWORD>(c.pid());
}

// The latest snapshot must list a child for OpenProcess to check its identity.
void snapshot() {
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
}

TEST(OpenProcess, RefusesPidsOutsideTheKernelsRangeBeforeAnySystemCall) {
  const DWORD cases[] = {0u, 0xFFFFFFFFu, 0x80000000u,
                         static_cast<DWORD>(platform::systemBackend().maxPid()) + 1u};
  for (DWORD pid : cases)
    for (DWORD access : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
      SetLastError(0);
      EXPECT_EQ(OpenProcess(access, FALSE, pid), nullptr) << pid;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << pid;
    }
}

TEST(OpenProcess, FailsForAProcessThatHasEnded) {
  pid_t gone;
  {
    Child child = Child::start();
    gone = child.pid();
    snapshot();
  }
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(gone)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The check that /proc is this program's own reads a status file whose Groups
// line comes before the line it needs: a user of ten thousand groups of long
// numbers (110 kB of them) still acts on their own processes.
TEST(OpenProcess, WorksForAUserOfManyGroups) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a process that many groups";
  pid_t child = fork();
  if (child == 0) {
    std::vector<gid_t> groups;
    for (gid_t g = 0; g < 10000; ++g) groups.push_back(3000000000u + g);
    if (setgroups(groups.size(), groups.data()) != 0) _exit(2);
    std::string status;
    {
      std::FILE* f = std::fopen("/proc/self/status", "re");
      if (!f) _exit(3);
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) status.append(buf, n);
      std::fclose(f);
    }
    if (status.find("NSpid:") < 100 * 1024) _exit(4);  // the long line did not push it far enough
    int code = 0;
    {  // _exit runs no destructor: the child ends with this block, whatever happened
      Child mine = Child::start();
      snapshot();
      HANDLE h =
          OpenProcess(PROCESS_TERMINATE | PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(mine.pid()));
      code = h ? (TerminateProcess(h, 0) ? 0 : 5) : 10 + static_cast<int>(GetLastError() % 200);
      if (h) CloseHandle(h);
    }
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 4) << "the groups did not make the status file long";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 + the open's error: " << WEXITSTATUS(status) - 10;
}

TEST(OpenProcess, ChecksTheRightItIsAskedFor) {
  Child child = Child::start();
  HANDLE onlySet = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
  ASSERT_NE(onlySet, nullptr);
  EXPECT_FALSE(TerminateProcess(onlySet, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(kill(child.pid(), 0), 0) << "a handle without the right must not kill";
  CloseHandle(onlySet);

  HANDLE onlyKill = OpenProcess(PROCESS_TERMINATE, FALSE, pidOf(child));
  ASSERT_NE(onlyKill, nullptr);
  EXPECT_FALSE(SetPriorityClass(onlyKill, IDLE_PRIORITY_CLASS));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(child.pid())), 0);
  CloseHandle(onlyKill);
}

// Threads and owners are read differently before Linux 6.9 and 6.13.
class SetPriorityClassOnEachKernel : public platformtest::BothKernelPaths {};

// Sets how many workers a class change splits its threads among, for one scope.
struct WorkersForClassChanges {
  explicit WorkersForClassChanges(int n) { platform::testhooks::classChangeWorkers = n; }
  ~WorkersForClassChanges() { platform::testhooks::classChangeWorkers = 0; }
};
ON_BOTH_KERNEL_PATHS(SetPriorityClassOnEachKernel);

TEST_P(SetPriorityClassOnEachKernel, ReachesEveryThreadOfAMultiThreadedChild) {
  REQUIRE_ROOT();
  struct Case {
    DWORD cls;
    int policy;
    int nice;  // checked with SCHED_OTHER only
  } cases[] = {
      {HIGH_PRIORITY_CLASS, SCHED_OTHER, -10},
      {IDLE_PRIORITY_CLASS, SCHED_OTHER, 19},
      {REALTIME_PRIORITY_CLASS, SCHED_RR, 0},
      {NORMAL_PRIORITY_CLASS, SCHED_OTHER, 0},
  };
  Child child = Child::start(5);
  // As many workers as the cores and threads call for, and threads split
  // among workers as a process of thousands has them.
  for (int workers : {0, 3})
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "class " << c.cls << ", workers " << workers);
      WorkersForClassChanges split(workers);
      [&] {
        HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(SetPriorityClass(h, c.cls)) << c.cls;
        EXPECT_TRUE(CloseHandle(h));
        auto threads = testsupport::threadsOf(child.pid());
        ASSERT_EQ(threads.size(), 5u);
        for (const auto& t : threads) {
          EXPECT_EQ(t.policy, c.policy) << "class " << c.cls << " thread " << t.tid;
          if (c.policy == SCHED_OTHER) {
            EXPECT_EQ(t.nice, c.nice) << "class " << c.cls << " thread " << t.tid;
          }
        }
      }();
    }
}

// All or nothing: where one thread refuses a class, the threads already
// changed go back to what they had. A cpu cgroup with no real-time budget
// (cgroup v1's cpu.rt_runtime_us of a new group is 0) refuses SCHED_RR to the
// last thread of the child, after the others took it.
TEST_P(SetPriorityClassOnEachKernel, AClassOneThreadRefusesIsUndoneOnTheOthers) {
  REQUIRE_ROOT();
  const std::string group = "/sys/fs/cgroup/cpu/lp-no-rt-" + std::to_string(getpid());
  if (mkdir(group.c_str(), 0755) != 0)
    GTEST_SKIP() << "no cgroup v1 cpu controller to make a group in (" << std::strerror(errno) << ")";
  struct Removed {
    std::string path;
    ~Removed() { rmdir(path.c_str()); }
  } removed{group};
  std::string budget;
  std::getline(std::ifstream(group + "/cpu.rt_runtime_us"), budget);
  if (budget != "0") GTEST_SKIP() << "this kernel has no real-time group scheduling (cpu.rt_runtime_us)";
  Child child = Child::start(8);
  auto threads = testsupport::threadsOf(child.pid());
  ASSERT_EQ(threads.size(), 8u);
  int last = threads.back().tid;
  for (const auto& t : threads) last = std::max(last, t.tid);
  std::ofstream(group + "/tasks") << last << std::endl;
  struct Back {  // the thread leaves the group before the group goes
    int tid;
    ~Back() { std::ofstream("/sys/fs/cgroup/cpu/tasks") << tid << std::endl; }
  } back{last};
  // One worker, and the threads split among four that change theirs at once.
  for (int workers : {1, 4}) {
    SCOPED_TRACE(testing::Message() << "workers " << workers);
    WorkersForClassChanges split(workers);
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
    ASSERT_NE(h, nullptr);
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetPriorityClass(h, REALTIME_PRIORITY_CLASS))
        << "a thread with no real-time budget took SCHED_RR";
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(h);
    for (const auto& t : testsupport::threadsOf(child.pid())) {
      EXPECT_EQ(t.policy, SCHED_OTHER) << "thread " << t.tid << " kept the class the process was refused";
      EXPECT_EQ(t.nice, 0) << "thread " << t.tid;
    }
  }
}

// rtkit makes audio servers' and browsers' threads real-time, resetting their
// children on fork. Their user may lower such a process without privilege:
// every thread goes to the class, and the real-time one keeps its reset.
TEST_P(SetPriorityClassOnEachKernel, AUsersOwnRealTimeAudioThreadIsLoweredWithItsResetOnForkKept) {
  REQUIRE_ROOT();
  Child child = Child::start(3);
  auto threads = testsupport::threadsOf(child.pid());
  ASSERT_EQ(threads.size(), 3u);
  sched_param rt{};
  rt.sched_priority = 1;
  ASSERT_EQ(sched_setscheduler(threads[1].tid, SCHED_RR | SCHED_RESET_ON_FORK, &rt), 0);
  std::string failed = testsupport::checkForked([&]() -> std::string {
    // The same user as the process, without CAP_SYS_NICE in effect: as its user is.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0) return "capget";
    for (auto& c : caps) c.effective &= c.permitted;
    caps[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    if (syscall(SYS_capset, &header, caps) != 0) return "capset";
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
    if (!h) return "the open failed: " + std::to_string(GetLastError());
    BOOL ok = SetPriorityClass(h, IDLE_PRIORITY_CLASS);
    DWORD error = GetLastError();
    CloseHandle(h);
    return ok ? "" : "refused with " + std::to_string(error);
  });
  EXPECT_EQ(failed, "");
  for (const auto& t : testsupport::threadsOf(child.pid())) {
    EXPECT_EQ(t.policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER) << "thread " << t.tid;
    EXPECT_EQ(t.nice, 19) << "thread " << t.tid;
  }
  EXPECT_NE(sched_getscheduler(threads[1].tid) & SCHED_RESET_ON_FORK, 0)
      << "the thread lost its reset on fork";
}

// With too few descriptors to check a thread, the call fails as such: a thread
// it could not check is never skipped as if it were another process's.
TEST_P(SetPriorityClassOnEachKernel, TooFewDescriptorsFailTheCallAndSkipNoThread) {
  REQUIRE_ROOT();
  Child child = Child::start(3);
  std::string failed = testsupport::checkForked([&]() -> std::string {
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
    if (!h) return "the open failed";
    int lowest = 0;
    while (fcntl(lowest, F_GETFD) != -1) ++lowest;
    int succeeded = 0;
    for (int spare = 0; spare < 8; ++spare) {
      int nice = spare % 2 == 0 ? 19 : 0;  // each call asks for a change
      rlimit saved{};
      getrlimit(RLIMIT_NOFILE, &saved);
      rlimit limit = saved;
      limit.rlim_cur = static_cast<rlim_t>(lowest + spare);
      setrlimit(RLIMIT_NOFILE, &limit);
      BOOL ok = SetPriorityClass(h, nice == 19 ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
      DWORD error = GetLastError();
      setrlimit(RLIMIT_NOFILE, &saved);
      std::string at = " with " + std::to_string(spare) + " descriptors to spare";
      if (!ok && error != ERROR_TOO_MANY_OPEN_FILES) return "another error than too many open files" + at;
      if (!ok) continue;
      ++succeeded;
      for (const auto& t : testsupport::threadsOf(child.pid()))
        if (t.nice != nice) return "success with a thread left as it was" + at;
    }
    CloseHandle(h);
    return succeeded > 0 ? "" : "no call succeeded, even with descriptors to spare";
  });
  EXPECT_EQ(failed, "");
}

TEST(SetPriorityClass, RefusesAnUnknownClassAndChangesNothing) {
  Child child = Child::start(2);
  HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child));
  for (DWORD cls : {0u, 0x4000u, 0x8000u, 0x10u}) {
    EXPECT_FALSE(SetPriorityClass(h, cls));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  for (const auto& t : testsupport::threadsOf(child.pid())) EXPECT_EQ(t.nice, 0);
  CloseHandle(h);
}

TEST_P(SetPriorityClassOnEachKernel, AnUnprivilegedCallerCannotOpenAnotherUsersProcess) {
  REQUIRE_ROOT();
  Child child = Child::start(3);  // owned by root, as the tests run
  std::string failed = testsupport::checkUnprivileged([&]() -> std::string {
    snapshot();
    if (OpenProcess(PROCESS_SET_INFORMATION, FALSE, pidOf(child)) != nullptr)
      return "opened to set the class";
    if (GetLastError() != ERROR_ACCESS_DENIED) return "setting the class refused with another error";
    if (OpenProcess(PROCESS_TERMINATE, FALSE, pidOf(child)) != nullptr) return "opened to terminate";
    if (GetLastError() != ERROR_ACCESS_DENIED) return "terminating refused with another error";
    return "";
  });
  EXPECT_EQ(failed, "");
  EXPECT_EQ(kill(child.pid(), 0), 0);
  for (const auto& t : testsupport::threadsOf(child.pid())) {
    EXPECT_EQ(t.nice, 0);
    EXPECT_EQ(t.policy, SCHED_OTHER);
  }
}

TEST_P(SetPriorityClassOnEachKernel, AnUnprivilegedOwnerMayLowerButNotRaise) {
  REQUIRE_ROOT();
  std::string failed = testsupport::checkUnprivileged([]() -> std::string {
    Child own = Child::start(3);
    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(own.pid()));
    if (!h) return "its own process could not be opened";
    if (SetPriorityClass(h, HIGH_PRIORITY_CLASS)) return "raised to High, which needs CAP_SYS_NICE";
    if (GetLastError() != ERROR_ACCESS_DENIED) return "High refused with another error";
    for (const auto& t : testsupport::threadsOf(own.pid()))
      if (t.nice != 0) return "the refused raise changed a thread";
    if (!SetPriorityClass(h, IDLE_PRIORITY_CLASS)) return "lowering to Low was refused";
    for (const auto& t : testsupport::threadsOf(own.pid()))
      if (t.nice != 19) return "a thread missed the lowering";
    CloseHandle(h);
    return "";
  });
  EXPECT_EQ(failed, "");
}

TEST(TerminateProcess, KillsAChildBySigkill) {
  Child child = Child::start(2);
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pidOf(child));
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(TerminateProcess(h, 0));
  int status = child.wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // The handle outlives the process; a second terminate fails without harm.
  EXPECT_FALSE(TerminateProcess(h, 0));
  EXPECT_TRUE(CloseHandle(h));
}

// A kernel thread takes no signal: Kill is refused with access denied, never
// said done. (kthreadd, PID 2 where the machine's own /proc is read; the
// kernel would throw a SIGKILL to it away, were the refusal ever missing.)
TEST(TerminateProcess, RefusesAKernelThread) {
  std::ifstream stat("/proc/2/stat");
  std::string line;
  std::getline(stat, line);
  if (line.find("(kthreadd)") == std::string::npos)
    GTEST_SKIP() << "no kthreadd here (a PID namespace of its own)";
  snapshot();
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, 2);
  if (!h)
    GTEST_SKIP() << "kthreadd cannot be opened here (error " << GetLastError() << "): nothing to refuse";
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(TerminateProcess(h, 0)) << "a Kill the kernel throws away was said done";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

TEST(TerminateProcess, OnItsOwnProcessEndsItWithTheExitCode) {
  for (unsigned code : {0u, 7u}) {
    int result = testsupport::runForked([code] {
      HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(getpid()));
      if (!self) return 100;
      TerminateProcess(self, code);
      return 101;  // not reached: the call does not return
    });
    EXPECT_EQ(result, static_cast<int>(code));
  }
}

// The races of a busy machine, made to happen on demand by a helper that runs
// as PID 1 of its own PID namespace and steers which PID comes next.
enum class Where {
  OwnPidNamespace,          // PID 1 of a new PID namespace with its own /proc
  OwnPidNamespaceHostProc,  // ... seeing the host's /proc
  OwnMounts,                // a mount namespace of its own
  AsItIs,
};
struct Race {
  const char* name;
  Where where;
  std::string helperArgs;
  bool bothKernelPaths = true;  // false where no kernel feature is on the path
  bool olderKernel = false;     // set by racesOnTheirPaths
};

void PrintTo(const Race& race, std::ostream* os) {
  *os << race.name;
}

std::vector<Race> racesOnTheirPaths() {
  const std::string sleeper = testsupport::sleeperPath();
  const Race races[] = {
      {"PidReusedAfterTheSnapshot", Where::OwnPidNamespace, "pidreuse " + sleeper},
      {"PidReusedWithinTheSameClockTick", Where::OwnPidNamespace, "sametick 300"},
      {"PidTakenWhileTheSnapshotIsHeldUp", Where::OwnPidNamespace, "preempted 200"},
      {"PidTakenBetweenTheQuickAndTheCarefulRead", Where::OwnPidNamespace, "carefulread 200"},
      {"ThreadIdTakenDuringSetPriorityClass", Where::OwnPidNamespace, "threadreuse 1000"},
      {"ThreadsStartedDuringSetPriorityClass", Where::OwnPidNamespace, "threadspawn 300"},
      {"ThreadsEndingWhileAProcessOfManyIsListed", Where::OwnPidNamespace, "manythreads"},
      {"ExecutableOnAFileSystemThatStoppedAnswering", Where::OwnPidNamespace, "stuckfs " + sleeper},
      {"UserDatabaseThatStoppedAnswering", Where::OwnPidNamespace, "stuckusers"},
      {"ProcHidesOtherUsersProcesses", Where::OwnPidNamespace, "hiddenproc"},
      // These fail before any kernel feature is asked for.
      {"ProcOfAnOuterPidNamespace", Where::OwnPidNamespaceHostProc, "foreignproc", false},
      {"ProcOfAnOuterPidNamespaceWhereThePidsCoincide", Where::AsItIs, "coincidingpids", false},
      {"ProcCannotBeOpenedAtFirstUse", Where::AsItIs, "procretry", false},
      {"ProcIsAnEmptyFileSystem", Where::OwnMounts, "procgone", false},
      {"KillOnTheInitOfItsOwnPidNamespace", Where::OwnPidNamespace, "initsignal"},
  };
  std::vector<Race> out;
  for (const Race& race : races)
    for (bool older : {false, true})
      if (!older || race.bothKernelPaths) {
        out.push_back(race);
        out.back().olderKernel = older;
      }
  return out;
}

class Races : public ::testing::TestWithParam<Race> {};

TEST_P(Races, ReachNoProcessButTheListedOne) {
  REQUIRE_ROOT();
  const Race& race = GetParam();
  const char* unshare = "";
  switch (race.where) {
    case Where::OwnPidNamespace: unshare = "unshare --pid --fork --kill-child --mount --mount-proc "; break;
    case Where::OwnPidNamespaceHostProc: unshare = "unshare --pid --fork --kill-child "; break;
    case Where::OwnMounts: unshare = "unshare --mount --propagation private "; break;
    case Where::AsItIs: break;
  }
  // Bounded by the helper itself; timeout only catches a hang.
  std::string cmd = std::string("timeout -s KILL 300 ") + unshare + RACE_HELPER + " " + race.helperArgs +
                    (race.olderKernel ? " --older-kernel" : "");
  // What the helper says, which check failed among it, is shown with the result.
  FILE* out = popen((cmd + " 2>&1").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) said.append(buf, n);
  int status = pclose(out);
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
}

INSTANTIATE_TEST_SUITE_P(OnDemand, Races, ::testing::ValuesIn(racesOnTheirPaths()), [](const auto& info) {
  return std::string(info.param.name) + "_" +
         (info.param.olderKernel ? "OlderKernelPaths" : "ThisKernelsPaths");
});

// Running out of descriptors is said as such, never as "the process has ended"
// or "access denied"; and nothing is left open.
TEST(ProcessCalls, TooFewDescriptorsAreReportedAsSuch) {
  Child child = Child::start(1);
  ASSERT_TRUE(testsupport::waitPastStartTick(child.pid()));  // identified by its start time alone
  snapshot();
  std::string failed = testsupport::checkForked([&]() -> std::string {
    int lowest = 0;
    while (fcntl(lowest, F_GETFD) != -1) ++lowest;
    for (int spare = 0; spare < 2; ++spare) {
      rlimit limit{};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(lowest + spare);
      setrlimit(RLIMIT_NOFILE, &limit);
      std::string at = " with " + std::to_string(spare) + " descriptors to spare";
      for (DWORD right : {PROCESS_TERMINATE, PROCESS_SET_INFORMATION}) {
        if (OpenProcess(right, FALSE, pidOf(child)) != nullptr) return "an open succeeded" + at;
        if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) return "an open failed with another error" + at;
      }
      if (CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0) != INVALID_HANDLE_VALUE)
        return "a snapshot succeeded" + at;
      if (GetLastError() != ERROR_TOO_MANY_OPEN_FILES) return "a snapshot failed with another error" + at;
      if (fcntl(lowest, F_GETFD) != -1) return "a descriptor was left open" + at;
    }
    return "";
  });
  EXPECT_EQ(failed, "");
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

// A moment of too few descriptors is no answer about the kernel: what it
// offers is asked again once descriptors are free, as a fresh process would.
TEST(ProcessCalls, AMomentOfTooFewDescriptorsSwitchesNoKernelFeatureOff) {
  platform::testhooks::forgetKernelFeatures();
  const platform::KernelFeatures fresh = platform::kernelFeatures();
  for (int spare : {0, 1}) {  // none at all; one for the process's pidfd, none for its thread's
    std::string failed = testsupport::checkForked([&]() -> std::string {
      platform::testhooks::forgetKernelFeatures();
      int lowest = 0;
      while (fcntl(lowest, F_GETFD) != -1) ++lowest;
      rlimit saved{};
      getrlimit(RLIMIT_NOFILE, &saved);
      rlimit few = saved;
      few.rlim_cur = static_cast<rlim_t>(lowest + spare);
      setrlimit(RLIMIT_NOFILE, &few);
      platform::KernelFeatures during = platform::kernelFeatures();
      setrlimit(RLIMIT_NOFILE, &saved);
      if (during.threadPidfds) return "thread pidfds found without a descriptor to open one";
      platform::KernelFeatures after = platform::kernelFeatures();
      if (after.threadPidfds != fresh.threadPidfds) return "thread pidfds stayed off";
      if (after.pidfs != fresh.pidfs) return "pidfs stayed off";
      if (after.pidfdInfo != fresh.pidfdInfo) return "PIDFD_GET_INFO stayed off";
      return "";
    });
    EXPECT_EQ(failed, "") << spare << " descriptors to spare";
  }
}

}  // namespace

namespace {

TEST(QueryFullProcessImageName, GivesTheExecutablesPathAndSaysWhyNot) {
  std::string path = testsupport::copySleeper("sleeper-for-its-path");
  Child child = Child::start(1, path);
  snapshot();
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pidOf(child));
  ASSERT_NE(h, nullptr);
  char buf[4096];
  DWORD size = sizeof buf;
  ASSERT_TRUE(QueryFullProcessImageNameA(h, 0, buf, &size));
  EXPECT_EQ(std::string(buf), path);
  EXPECT_EQ(size, path.size());

  DWORD tooSmall = 5;
  EXPECT_FALSE(QueryFullProcessImageNameA(h, 0, buf, &tooSmall));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(CloseHandle(h));

  HANDLE terminateOnly = OpenProcess(PROCESS_TERMINATE, FALSE, pidOf(child));
  ASSERT_NE(terminateOnly, nullptr);
  size = sizeof buf;
  EXPECT_FALSE(QueryFullProcessImageNameA(terminateOnly, 0, buf, &size));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the handle lacks the query right";
  CloseHandle(terminateOnly);
}

TEST(QueryFullProcessImageName, AnotherUsersProcessIsNotDescribed) {
  REQUIRE_ROOT();
  Child child = Child::start(1);
  snapshot();
  std::string failed = testsupport::checkUnprivileged([&]() -> std::string {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pidOf(child));
    if (!h) return "opening to read was refused";
    char buf[4096];
    DWORD size = sizeof buf;
    BOOL ok = QueryFullProcessImageNameA(h, 0, buf, &size);
    DWORD error = GetLastError();
    CloseHandle(h);
    return ok ? "the path was given" : error == ERROR_ACCESS_DENIED ? "" : "refused with another error";
  });
  EXPECT_EQ(failed, "");
}

}  // namespace
