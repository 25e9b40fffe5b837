// The process services inside a sandbox whose system call filter refuses one
// of the calls they prefer: a refused call is a call the kernel does not have,
// and the older path takes over. Each row installs a real seccomp filter in a
// forked process of its own, which then lists, opens, changes and ends
// children this test started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/linux/host.h"
#include "platform/linux/testhooks.h"
#include "platform/processapi.h"
#include "support/children.h"
#include "support/row_name.h"

using testsupport::Child;

namespace {

#if defined(__x86_64__)
constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kArch = 0;
#endif

// Installs a seccomp filter in this process: "" when it holds from now on.
// The filter sees calls of this build's architecture alone, with the call's
// number loaded; rules is what it does with them.
std::string install(std::initializer_list<sock_filter> rules) {
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  code.insert(code.end(), rules);
  sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return "no PR_SET_NO_NEW_PRIVS";
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    return std::string("the filter was not installed: ") + std::strerror(errno);
  return "";
}

// Makes the system call nr fail with error in this process from now on.
std::string refuse(long nr, int error) {
  return install({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

// Makes pidfd_open fail with EACCES in this process for every PID but its
// own, as a security module refusing pidfds of others would.
std::string refusePidfdsOfOthers() {
  const unsigned self = static_cast<unsigned>(getpid());
  return install({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(SYS_pidfd_open), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, self, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EACCES),
  });
}

struct Row {
  const char* name;
  long nr;
  int error;
  bool pidfds;  // what the services must find usable under the filter
  bool schedAttr;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class UnderAFilter : public ::testing::TestWithParam<Row> {};

const Row kRows[] = {
    {"pidfd_open_EPERM", SYS_pidfd_open, EPERM, false, true},
    {"pidfd_open_ENOSYS", SYS_pidfd_open, ENOSYS, false, true},
    {"pidfd_send_signal_EPERM", SYS_pidfd_send_signal, EPERM, false, true},
    {"pidfd_send_signal_ENOSYS", SYS_pidfd_send_signal, ENOSYS, false, true},
    {"sched_setattr_EPERM", SYS_sched_setattr, EPERM, true, false},
    {"sched_setattr_ENOSYS", SYS_sched_setattr, ENOSYS, true, false},
};
INSTANTIATE_TEST_SUITE_P(Refused, UnderAFilter, ::testing::ValuesIn(kRows), testsupport::RowName());

// The name the latest snapshot lists pid under, or "" when it leaves it out.
std::string listedName(DWORD pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  if (snap == INVALID_HANDLE_VALUE) return "";
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  std::string name;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e))
    if (e.th32ProcessID == pid) name = e.szExeFile;
  CloseHandle(snap);
  return name;
}

// Whether every thread of pid has nice 19.
bool allAtNice19(pid_t pid) {
  auto threads = testsupport::threadsOf(pid);
  if (threads.empty()) return false;
  for (const auto& t : threads)
    if (t.nice != 19) return false;
  return true;
}

// Whether pid is a zombie now (its parent, this test, reaps it).
bool isZombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// What one snapshot made of a process started just before it.
struct YoungRead {
  std::string failed;       // why it could not be tried
  bool listed = false;      // the snapshot lists it
  bool pinned = false;      // and holds a handle to it
  bool withinTick = false;  // it was read within its start tick: its start time could be a successor's
};

YoungRead readAYoungProcess() {
  YoungRead out;
  pid_t young = fork();
  if (young == 0) {
    for (;;) pause();
  }
  if (young < 0) return {"no fork"};
  std::vector<platform::ProcessRecord> records;
  platform::SysError e = platform::systemBackend().readTable(records);
  std::uint64_t after = platform::ticksNow();
  for (const auto& r : records)
    if (static_cast<pid_t>(r.entry.th32ProcessID) == young) out.listed = true, out.pinned = r.pin != nullptr;
  out.withinTick = testsupport::startTickOf(young) + 2 > after;
  kill(young, SIGKILL);
  waitpid(young, nullptr, 0);
  if (e) out.failed = "the snapshot failed: " + std::string(std::strerror(e.code()));
  return out;
}

// A process read by the snapshot within its start tick is listed, and held
// by the pin the older path keeps for it. "" when it holds.
std::string aYoungProcessIsListedAndPinned() {
  for (int attempt = 0; attempt < 200; ++attempt) {
    YoungRead read = readAYoungProcess();
    if (!read.failed.empty()) return read.failed;
    if (!read.listed) return "the snapshot left out a process read within its start tick";
    if (read.pinned) return "";
  }
  return "no process was read within its start tick in 200 tries";
}

TEST_P(UnderAFilter, NothingIsLeftOutAndEveryActStillLands) {
  if (kArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  const Row row = GetParam();
  // A kernel name cut at 15 bytes, and a whole name that only the careful read
  // completes.
  const std::string longName = "a-sleeper-of-a-long-name";
  Child target = Child::start(3, testsupport::copySleeper(longName));
  Child ender = Child::start(2);
  const DWORD targetPid = static_cast<DWORD>(target.pid()), enderPid = static_cast<DWORD>(ender.pid());

  std::string said = testsupport::checkForked([&]() -> std::string {
    if (std::string e = refuse(row.nr, row.error); !e.empty()) return e;
    platform::testhooks::forgetKernelFeatures();  // what the parent found was found without the filter
    platform::KernelFeatures kernel = platform::kernelFeatures();
    if (kernel.pidfds != row.pidfds) return "pidfds usable: " + std::to_string(kernel.pidfds);
    if (kernel.schedAttr != row.schedAttr) return "sched_setattr usable: " + std::to_string(kernel.schedAttr);

    if (std::string name = listedName(targetPid); name != longName)
      return "the long-named child is listed as \"" + name + "\"";
    if (std::string e = aYoungProcessIsListedAndPinned(); !e.empty()) return e;

    HANDLE h = OpenProcess(PROCESS_SET_INFORMATION | PROCESS_TERMINATE, FALSE, targetPid);
    if (!h) return "OpenProcess failed: " + std::to_string(GetLastError());
    bool changed = SetPriorityClass(h, IDLE_PRIORITY_CLASS);
    DWORD changeError = GetLastError();
    CloseHandle(h);
    if (!changed) return "SetPriorityClass failed: " + std::to_string(changeError);
    if (!allAtNice19(target.pid())) return "SetPriorityClass said done, but a thread is not at nice 19";

    if (listedName(enderPid).empty()) return "the child to end is not listed";
    h = OpenProcess(PROCESS_TERMINATE, FALSE, enderPid);
    if (!h) return "OpenProcess to end failed: " + std::to_string(GetLastError());
    bool ended = TerminateProcess(h, 1);
    DWORD endError = GetLastError();
    CloseHandle(h);
    if (!ended) return "TerminateProcess failed: " + std::to_string(endError);
    if (!testsupport::waitFor([&] { return isZombie(ender.pid()); }))
      return "TerminateProcess said done, but the child still runs";
    return "";
  });
  ASSERT_EQ(said, "");
  int status = ender.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
}

// Where pidfds exist but one cannot be had for a process (a security module
// refuses it), the process is still listed: under the kernel's own 15-byte
// name, since its whole name cannot be read from the one process safely, and
// known by its start time alone. Nothing acts on it without a handle.
TEST(UnderAFilterForOthers, AProcessNoPidfdCanBeHadForIsStillListed) {
  if (kArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  const std::string longName = "a-sleeper-of-a-long-name";
  Child target = Child::start(1, testsupport::copySleeper(longName));
  const DWORD targetPid = static_cast<DWORD>(target.pid());
  std::string said = testsupport::checkForked([&]() -> std::string {
    if (std::string e = refusePidfdsOfOthers(); !e.empty()) return e;
    platform::testhooks::forgetKernelFeatures();
    if (!platform::kernelFeatures().pidfds)
      return "pidfds taken as absent, though this process may have its own";
    if (std::string name = listedName(targetPid); name != longName.substr(0, 15))
      return "the long-named child is listed as \"" + name + "\"";
    // A process read within its start tick, which would have been pinned.
    bool readYoung = false;
    for (int attempt = 0; attempt < 200 && !readYoung; ++attempt) {
      YoungRead read = readAYoungProcess();
      if (!read.failed.empty()) return read.failed;
      if (!read.listed) return "the snapshot left out a process it could read but not pin";
      readYoung = read.withinTick;
    }
    if (!readYoung) return "no process was read within its start tick in 200 tries";
    SetLastError(0);
    HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, targetPid);
    if (h) return "opened without a handle to hold it by";
    if (GetLastError() != ERROR_ACCESS_DENIED)
      return "OpenProcess failed with " + std::to_string(GetLastError());
    return "";
  });
  EXPECT_EQ(said, "");
}

}  // namespace
