// CompareObjectHandles: one process is one process, exactly, on the paths of
// this kernel and of kernels before pidfs; and the switch to those paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "kernel_paths.h"
#include "platform/linux/kernel.h"
#include "platform/processapi.h"
#include "support/children.h"

using testsupport::Child;

namespace {

DWORD pidOf(const Child& c) {
  return static_cast<DWORD>(c.pid());
}

char stateOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '?';
}

// Two handles a case compares, made from two children of its own.
struct Pair {
  HANDLE first = nullptr, second = nullptr;
};

// What CompareObjectHandles answers, and the last error it leaves (12345:
// untouched, as on success).
struct Outcome {
  BOOL result;
  DWORD error;
};

struct IdentityCase {
  const char* name;
  std::function<Pair(Child& a, Child& b)> make;
  Outcome here, older;  // on this kernel's paths, and on the older ones
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.name;
}

class CompareProcesses : public ::testing::TestWithParam<std::tuple<bool, IdentityCase>> {
 protected:
  void SetUp() override { platform::testhooks::olderKernel = std::get<0>(GetParam()); }
  void TearDown() override { platform::testhooks::olderKernel = false; }
};

HANDLE open(const Child& c, DWORD access = PROCESS_QUERY_LIMITED_INFORMATION) {
  return OpenProcess(access, FALSE, pidOf(c));
}

TEST_P(CompareProcesses, SameOnlyForOneAndTheSameProcess) {
  const IdentityCase& c = std::get<1>(GetParam());
  bool older = std::get<0>(GetParam());
  Child a = Child::start(2), b = Child::start(1);
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  Pair handles = c.make(a, b);
  ASSERT_NE(handles.first, nullptr);
  const Outcome& want = older ? c.older : c.here;
  SetLastError(12345);
  EXPECT_EQ(CompareObjectHandles(handles.first, handles.second), want.result);
  EXPECT_EQ(GetLastError(), want.error);
  EXPECT_EQ(CompareObjectHandles(handles.second, handles.first), want.result) << "either order";
  CloseHandle(handles.first);
  if (handles.second != handles.first) CloseHandle(handles.second);
}

const IdentityCase kIdentityCases[] = {
    {"TheSameHandle", [](Child& a, Child&) { HANDLE h = open(a); return Pair{h, h}; }, {TRUE, 12345}, {TRUE, 12345}},
    {"TwoOpensOfOneChild", [](Child& a, Child&) { return Pair{open(a), open(a, PROCESS_TERMINATE)}; },
     {TRUE, 12345}, {TRUE, 12345}},
    {"TwoChildren", [](Child& a, Child& b) { return Pair{open(a), open(b)}; },
     {FALSE, ERROR_SUCCESS}, {FALSE, ERROR_SUCCESS}},
    {"AKilledChildNotYetReaped",
     [](Child& a, Child&) {
       HANDLE first = open(a);
       kill(a.pid(), SIGKILL);
       EXPECT_TRUE(testsupport::waitFor([&] { return stateOf(a.pid()) == 'Z'; }));
       return Pair{first, open(a)};
     },
     {TRUE, 12345}, {TRUE, 12345}},
    // Once it is reaped nothing but pidfs tells the two apart from two
    // processes that held the PID in turn: the older path cannot say.
    {"OneChildOpenedTwiceThenReaped",
     [](Child& a, Child&) {
       Pair p{open(a), open(a)};
       kill(a.pid(), SIGKILL);
       EXPECT_NE(a.wait(), -1);
       return p;
     },
     {TRUE, 12345}, {FALSE, ERROR_INVALID_PARAMETER}},
    {"AReapedChildAndOneRunning",
     [](Child& a, Child& b) {
       HANDLE first = open(a);
       HANDLE second = open(b);
       kill(a.pid(), SIGKILL);
       EXPECT_NE(a.wait(), -1);
       return Pair{first, second};
     },
     {FALSE, ERROR_SUCCESS}, {FALSE, ERROR_SUCCESS}},
    {"ASnapshotAndAProcess",
     [](Child& a, Child&) { return Pair{CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0), open(a)}; },
     {FALSE, ERROR_SUCCESS}, {FALSE, ERROR_SUCCESS}},
};

INSTANTIATE_TEST_SUITE_P(Kernel, CompareProcesses,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kIdentityCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "OlderKernelPaths_" : "ThisKernelsPaths_") +
                                  std::get<1>(info.param).name;
                         });

TEST(CompareObjectHandles, AClosedOrUnknownHandleIsNoObject) {
  Child a = Child::start();
  HANDLE open = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pidOf(a));
  HANDLE closed = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pidOf(a));
  ASSERT_TRUE(CloseHandle(closed));
  for (HANDLE other : {closed, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(CompareObjectHandles(open, other));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(open);
}

// The switch must turn off exactly what this kernel has, so that the tests on
// the older paths take them.
TEST(KernelFeatures, TheOlderPathSwitchTurnsOffWhatThisKernelHas) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  int major = 0, minor = 0;
  ASSERT_EQ(std::sscanf(u.release, "%d.%d", &major, &minor), 2);
  auto atLeast = [&](int M, int m) { return major > M || (major == M && minor >= m); };
  const platform::KernelFeatures& here = platform::kernelFeatures();
  EXPECT_EQ(here.threadPidfds, atLeast(6, 9));
  EXPECT_EQ(here.pidfs, atLeast(6, 9));
  EXPECT_EQ(here.pidfdInfo, atLeast(6, 13));
  platform::testhooks::olderKernel = true;
  const platform::KernelFeatures& older = platform::kernelFeatures();
  EXPECT_FALSE(older.threadPidfds || older.pidfs || older.pidfdInfo);
  platform::testhooks::olderKernel = false;
}

}  // namespace
