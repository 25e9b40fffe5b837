// A process table held in memory, for the faults a real table cannot produce
// on demand and for window tests that kill or renice. Install it with
// ScopedFakeBackend; every process call reaches it instead of the system, and
// the calls that open, act, close or sleep are recorded. Unlike the real
// table it can fail part way through an enumeration (failAtEntry), as one that
// runs out of memory would, so that the window's error path can be shown.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "backend.h"

namespace platform {

class FakeBackend : public ProcessBackend {
 public:
  enum class Op { Open, Terminate, SetPriority, Close, Sleep };
  // One recorded call; the fields its kind does not use stay 0.
  struct Call {
    Op op;
    int pid = 0;              // 0 for Sleep
    DWORD access = 0;         // Open, Close: the rights the handle was opened with
    unsigned exitCode = 0;    // Terminate
    DWORD priorityClass = 0;  // SetPriority
    DWORD milliseconds = 0;   // Sleep
  };
  // The rights that act on a process; opening to read does not.
  static constexpr DWORD kActingRights = PROCESS_TERMINATE | PROCESS_SET_INFORMATION;

  // An entry with the given fields; the others are 0.
  static ProcessRecord makeRecord(int pid, const std::string& name, int ppid = 1, int threads = 1,
                                  LONG basePriority = 8);

  std::vector<ProcessRecord> table;

  // Fault points.
  bool failSnapshot = false;               // CreateToolhelp32Snapshot fails (out of memory)
  bool failFirstRead = false;              // Process32First fails with an I/O error
  std::optional<std::size_t> failAtEntry;  // reading entry k fails: out of memory

  // Scripted results: PIDs for which the call is refused (EPERM); refuseOpen
  // refuses the rights that act, and reading is always allowed, as on Linux.
  // A PID not in the table cannot be opened (ESRCH).
  std::set<int> refuseOpen, refuseTerminate, refuseSetPriority;
  // A terminated process leaves the table, and a class that is set changes the
  // entry's base priority to the class's own. False: the table stays as it is,
  // as for a killed process that its parent has not reaped yet.
  bool applyEffects = true;
  // Every open fails as not supported, as where /proc is another PID
  // namespace's: the system cannot tell one process from another.
  bool refuseEveryOpen = false;

  int pidLimit = 4194304;  // the system's pid_max, which may change while the program runs

  std::vector<Call> calls;
  std::function<void(DWORD)> onSleep;  // runs inside Sleep, for checks made during the pause
  int openHandles() const { return openCount_; }

  SysError readTable(std::vector<ProcessRecord>& out) override;
  SysError beforeRead(std::size_t index) override;
  SysError openProcess(int pid, DWORD access, const ListedIdentity* listed, int& token) override;
  SysError terminate(int token, int pid, unsigned exitCode) override;
  SysError setPriorityClass(int token, int pid, DWORD priorityClass) override;
  // "/fake/bin/" and the entry's name; refused (EACCES) for the PIDs in refuseImagePath.
  SysError imagePath(int token, int pid, std::string& out) override;
  std::set<int> refuseImagePath;
  // Who each process runs as (1000 unless set), the processes that have ended
  // and wait for their parent (zombies), and the accounts by uid.
  std::map<int, std::uint32_t> ownerOfPid;
  std::set<int> zombies;
  std::map<std::uint32_t, std::string> accounts{{0, "root"}, {1000, "user"}};
  SysError exitCode(int token, int pid, DWORD& code) override;
  SysError ownerOf(int token, int pid, std::uint32_t& uid) override;
  SysError accountName(std::uint32_t uid, std::string& name) override;
  // One process is one record: the same PID and start time. A record that
  // replaces another under its PID with a later start time is a newcomer.
  SysError sameProcess(int tokenA, int pidA, int tokenB, int pidB, bool& same) override;
  void closeProcess(int token) override;
  void sleep(DWORD milliseconds) override;
  int maxPid() override { return pidLimit; }

  std::vector<Call> callsOf(Op op) const;
  // The opens or closes of handles with a right that acts on a process.
  std::vector<Call> actingCallsOf(Op op) const;

 private:
  ProcessRecord* find(int pid);
  struct Opened {
    int pid;
    DWORD access;
    std::uint64_t startTime;
  };
  std::map<int, Opened> opened_;
  int openCount_ = 0;
  int nextToken_ = 1000;
};

// Installs a fake for the life of the object and restores the previous backend.
class ScopedFakeBackend {
 public:
  explicit ScopedFakeBackend(FakeBackend& fake) : previous_(setBackend(&fake)) {}
  ~ScopedFakeBackend() { setBackend(previous_); }
  ScopedFakeBackend(const ScopedFakeBackend&) = delete;
  ScopedFakeBackend& operator=(const ScopedFakeBackend&) = delete;

 private:
  ProcessBackend* previous_;
};

}  // namespace platform
