// CompareObjectHandles: one process is one process, exactly, on the paths of
// this kernel and of kernels before pidfs; and the switch to those paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kernel_paths.h"
#include "platform/linux/host.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/root.h"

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
    {"TheSameHandle",
     [](Child& a, Child&) {
       HANDLE h = open(a);
       return Pair{h, h};
     },
     {TRUE, 12345},
     {TRUE, 12345}},
    {"TwoOpensOfOneChild",
     [](Child& a, Child&) {
       return Pair{open(a), open(a, PROCESS_TERMINATE)};
     },
     {TRUE, 12345},
     {TRUE, 12345}},
    {"TwoChildren",
     [](Child& a, Child& b) {
       return Pair{open(a), open(b)};
     },
     {FALSE, ERROR_SUCCESS},
     {FALSE, ERROR_SUCCESS}},
    {"AKilledChildNotYetReaped",
     [](Child& a, Child&) {
       HANDLE first = open(a);
       kill(a.pid(), SIGKILL);
       EXPECT_TRUE(testsupport::waitFor([&] { return stateOf(a.pid()) == 'Z'; }));
       return Pair{first, open(a)};
     },
     {TRUE, 12345},
     {TRUE, 12345}},
    // Once it is reaped nothing but pidfs tells the two apart from two
    // processes that held the PID in turn: the older path cannot say.
    {"OneChildOpenedTwiceThenReaped",
     [](Child& a, Child&) {
       Pair p{open(a), open(a)};
       kill(a.pid(), SIGKILL);
       EXPECT_NE(a.wait(), -1);
       return p;
     },
     {TRUE, 12345},
     {FALSE, ERROR_INVALID_PARAMETER}},
    {"AReapedChildAndOneRunning",
     [](Child& a, Child& b) {
       HANDLE first = open(a);
       HANDLE second = open(b);
       kill(a.pid(), SIGKILL);
       EXPECT_NE(a.wait(), -1);
       return Pair{first, second};
     },
     {FALSE, ERROR_SUCCESS},
     {FALSE, ERROR_SUCCESS}},
    {"ASnapshotAndAProcess",
     [](Child& a, Child&) {
       return Pair{CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0), open(a)};
     },
     {FALSE, ERROR_SUCCESS},
     {FALSE, ERROR_SUCCESS}},
};

INSTANTIATE_TEST_SUITE_P(Kernel, CompareProcesses,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kIdentityCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "OlderKernelPaths_"
                                                                      : "ThisKernelsPaths_") +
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

namespace {

class WhoAndWhetherEnded : public platformtest::BothKernelPaths {};
ON_BOTH_KERNEL_PATHS(WhoAndWhetherEnded);

std::string accountOf(HANDLE process, DWORD& error) {
  HANDLE token = nullptr;
  error = ERROR_SUCCESS;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) {
    error = GetLastError();
    return {};
  }
  DWORD needed = 0;
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  std::vector<BYTE> buffer(needed);
  std::string name;
  if (GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
    CHAR account[64], domain[64];
    DWORD accountSize = sizeof account, domainSize = sizeof domain;
    SID_NAME_USE use;
    // The database is asked in the background: a loaded machine may take
    // longer than one call waits, and a later call has the answer.
    BOOL named = FALSE;
    testsupport::waitFor([&] {
      accountSize = sizeof account, domainSize = sizeof domain;
      named = LookupAccountSidA(nullptr, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, account,
                                &accountSize, domain, &domainSize, &use);
      return named || GetLastError() != ERROR_TIMEOUT;
    });
    if (named) {
      name.assign(account, accountSize);
      EXPECT_EQ(std::string(domain, domainSize), "Unix User");
      EXPECT_EQ(use, SidTypeUser);
    } else {
      error = GetLastError();
    }
  }
  CloseHandle(token);
  return name;
}

// The user a process runs as, by name, and none for a uid without an account.
TEST_P(WhoAndWhetherEnded, AProcessesUserIsNamedFromItsToken) {
  REQUIRE_ROOT();
  struct Case {
    uid_t uid;
    const char* name;  // empty: no account
    DWORD error;
  } cases[] = {{0, "root", ERROR_SUCCESS}, {65534, "nobody", ERROR_SUCCESS}, {61234, "", ERROR_NONE_MAPPED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "uid " << c.uid);
    [&] {
      pid_t child = fork();
      if (child == 0) {
        if (setgid(c.uid) != 0 || setuid(c.uid) != 0) _exit(1);
        for (;;) pause();
      }
      ASSERT_TRUE(testsupport::waitFor([&] {
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
        return text.find("\nUid:\t" + std::to_string(c.uid)) != std::string::npos;
      }));
      CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
      HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
      ASSERT_NE(h, nullptr);
      DWORD error;
      EXPECT_EQ(accountOf(h, error), c.name) << c.uid;
      EXPECT_EQ(error, c.error) << c.uid;
      CloseHandle(h);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }();
  }
}

// Running, then ended but not yet collected by its parent (a zombie: its exit
// status), then reaped (gone).
TEST_P(WhoAndWhetherEnded, TheExitCodeTellsARunningProcessFromAZombie) {
  struct Case {
    const char* what;
    bool killed;  // else it exits with 3 once its pipe closes
    DWORD code;
  } cases[] = {{"killed", true, 128 + SIGKILL}, {"exited with 3", false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    [&] {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t child = fork();
      if (child == 0) {
        close(fds[1]);
        char byte;
        (void)!read(fds[0], &byte, 1);
        _exit(3);
      }
      close(fds[0]);
      CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
      HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
      ASSERT_NE(h, nullptr);
      DWORD code = 0;
      ASSERT_TRUE(GetExitCodeProcess(h, &code));
      EXPECT_EQ(code, STILL_ACTIVE) << c.what;
      if (c.killed) kill(child, SIGKILL);
      close(fds[1]);
      EXPECT_TRUE(testsupport::waitFor([&] { return GetExitCodeProcess(h, &code) && code != STILL_ACTIVE; }));
      EXPECT_EQ(code, c.code) << c.what;
      waitpid(child, nullptr, 0);
      EXPECT_FALSE(GetExitCodeProcess(h, &code));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
      CloseHandle(h);
    }();
  }
}

// A process whose main thread has ended runs on in its other threads (the
// kernel shows its leader as a zombie meanwhile): still active, its path
// read, and ended by Kill. Once every thread has ended and it waits for its
// parent, Kill is refused as for any ended process, and signals nothing.
TEST_P(WhoAndWhetherEnded, AProcessEndsWithItsLastThreadNotItsFirst) {
  pid_t child = fork();
  if (child == 0) {
    std::thread([] {
      for (;;) pause();
    }).detach();
    syscall(SYS_exit, 0);  // this thread alone, with no unwinding through the test
  }
  auto leaderState = [&] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string line;
    std::getline(stat, line);
    return line.size() > line.rfind(')') + 2 ? line[line.rfind(')') + 2] : '?';
  };
  ASSERT_TRUE(testsupport::waitFor([&] { return leaderState() == 'Z'; })) << "the main thread did not end";
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | PROCESS_SET_INFORMATION,
                         FALSE, static_cast<DWORD>(child));
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(h, &code));
  EXPECT_EQ(code, STILL_ACTIVE) << "its other thread still runs";
  EXPECT_TRUE(SetPriorityClass(h, IDLE_PRIORITY_CLASS))
      << "a live process was refused a class: " << GetLastError();
  char path[4096];
  DWORD size = sizeof path;
  EXPECT_TRUE(QueryFullProcessImageNameA(h, 0, path, &size)) << GetLastError();
  EXPECT_EQ(std::string(path, size), std::filesystem::read_symlink("/proc/self/exe").string());

  EXPECT_TRUE(TerminateProcess(h, 0));
  EXPECT_TRUE(testsupport::waitFor([&] { return GetExitCodeProcess(h, &code) && code != STILL_ACTIVE; }));
  EXPECT_EQ(code, 128u + SIGKILL);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(TerminateProcess(h, 0)) << "a process that has ended was reported ended again";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(SetPriorityClass(h, IDLE_PRIORITY_CLASS)) << "a process that has ended was given a class";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  waitpid(child, nullptr, 0);
}

}  // namespace
