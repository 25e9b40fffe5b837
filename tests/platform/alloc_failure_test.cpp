// Every process call under allocation failures injected one at a time: none
// throws, each fails with ERROR_NOT_ENOUGH_MEMORY, and none leaves a
// descriptor open. A program of its own, since it replaces operator new.
#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

#include "platform/backend.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/failing_new.h"

namespace {

// Descriptors open once the latest snapshot's pins are let go.
int openFds() {
  platform::setBackend(nullptr);
  return testsupport::openFdCount();
}

struct Call {
  const char* name;
  // Opens what the call needs, with no failure injected; may be null.
  std::function<HANDLE(pid_t child)> prepare;
  // The call under test; true when it succeeded. It closes what it opened.
  std::function<bool(pid_t child, HANDLE prepared)> run;
};

void PrintTo(const Call& call, std::ostream* os) {
  *os << call.name;
}

class UnderAllocationFailures : public ::testing::TestWithParam<Call> {};

TEST_P(UnderAllocationFailures, FailsCleanlyAtEveryAllocation) {
  const Call& call = GetParam();
  testsupport::Child child = testsupport::Child::start(3);
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));  // opens /proc for good
  int failures = 0;
  for (long k = 0;; ++k) {
    ASSERT_LT(k, 100000) << "the call never got through";
    int before = openFds();
    CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));  // lists the child
    HANDLE prepared = call.prepare ? call.prepare(child.pid()) : nullptr;
    SetLastError(ERROR_SUCCESS);
    testsupport::failAllocationAt(k);
    bool ok = false;
    try {
      ok = call.run(child.pid(), prepared);
    } catch (...) {
      testsupport::stopFailingAllocations();
      FAIL() << "an exception escaped at allocation " << k;
    }
    bool injected = testsupport::allocationsCounted() > k;
    testsupport::stopFailingAllocations();
    DWORD error = GetLastError();
    if (prepared) CloseHandle(prepared);
    EXPECT_EQ(openFds(), before) << "a descriptor was left open at allocation " << k;
    if (!injected) {
      EXPECT_TRUE(ok) << "failed with no allocation failing";
      break;
    }
    if (!ok) {
      ++failures;
      EXPECT_EQ(error, ERROR_NOT_ENOUGH_MEMORY) << "at allocation " << k;
    }
  }
  EXPECT_GT(failures, 0) << "no injected failure reached the call";
  EXPECT_EQ(kill(child.pid(), 0), 0);
}

HANDLE openToSet(pid_t pid) {
  return OpenProcess(PROCESS_SET_INFORMATION, FALSE, static_cast<DWORD>(pid));
}

INSTANTIATE_TEST_SUITE_P(EachCall, UnderAllocationFailures,
                         ::testing::Values(Call{"Snapshot", nullptr,
                                                [](pid_t, HANDLE) {
                                                  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
                                                  if (s == INVALID_HANDLE_VALUE) return false;
                                                  CloseHandle(s);
                                                  return true;
                                                }},
                                           // Each worker's thread is an allocation of its own: a
                                           // failure at the second or a later one ends the call
                                           // as cleanly as at the first.
                                           Call{"SnapshotReadByFourThreads", nullptr,
                                                [](pid_t, HANDLE) {
                                                  platform::testhooks::snapshotReaders = 4;
                                                  HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
                                                  platform::testhooks::snapshotReaders = 0;
                                                  if (s == INVALID_HANDLE_VALUE) return false;
                                                  CloseHandle(s);
                                                  return true;
                                                }},
                                           Call{"OpenProcess", nullptr,
                                                [](pid_t pid, HANDLE) {
                                                  HANDLE h = openToSet(pid);
                                                  if (!h) return false;
                                                  CloseHandle(h);
                                                  return true;
                                                }},
                                           Call{"SetPriorityClass", openToSet,
                                                [](pid_t, HANDLE h) {
                                                  return SetPriorityClass(h, NORMAL_PRIORITY_CLASS) == TRUE;
                                                }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where a worker's thread cannot be had, the calling thread changes that
// worker's threads itself, and keeps the descriptor table it shares with the
// program's other threads: only a worker of its own takes a table of its own.
TEST(UnderAllocationFailures, AClassSplitAmongWorkersLeavesTheCallersDescriptorTableShared) {
  testsupport::Child child = testsupport::Child::start(3);
  // Another thread of this program, to compare descriptor tables with.
  std::atomic<pid_t> companion{0};
  std::atomic<bool> done{false};
  std::thread other([&] {
    companion = static_cast<pid_t>(syscall(SYS_gettid));
    while (!done) usleep(1000);
  });
  struct Joined {  // whatever fails, the companion ends before the child goes
    std::atomic<bool>& done;
    std::thread& thread;
    ~Joined() {
      done = true;
      thread.join();
    }
  } joined{done, other};
  while (companion == 0) usleep(1000);
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  HANDLE h = openToSet(child.pid());
  ASSERT_NE(h, nullptr);
  platform::testhooks::classChangeWorkers = 4;
  bool reachedTheEnd = false;
  for (long k = 0; k < 100000; ++k) {
    testsupport::failAllocationAt(k);
    (void)SetPriorityClass(h, k % 2 ? IDLE_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
    bool injected = testsupport::allocationsCounted() > k;
    testsupport::stopFailingAllocations();
    long same =
        syscall(SYS_kcmp, static_cast<pid_t>(syscall(SYS_gettid)), companion.load(), KCMP_FILES, 0, 0);
    if (same != 0) {
      ADD_FAILURE() << "the calling thread took a descriptor table of its own at allocation " << k;
      break;
    }
    if (!injected) {
      reachedTheEnd = true;
      break;
    }
  }
  platform::testhooks::classChangeWorkers = 0;
  CloseHandle(h);
  EXPECT_TRUE(reachedTheEnd) << "the call never got through, or the table was split";
}

}  // namespace
