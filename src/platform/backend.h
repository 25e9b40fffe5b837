// The seam under the process services. processapi.cpp owns the handle table,
// the argument checks and the last error; a backend reads the system's process
// table and acts on a process it has been told to open. Each system supplies
// its own in a folder of its own (linux/), picked by the build; tests install
// a fake for faults a real table cannot produce on demand and for every window
// test that kills or renices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "processapi.h"

namespace platform {

// Something a backend holds to tell one process from a later one given the
// same PID, where a start time alone cannot (two processes started within one
// clock tick). What it holds is the backend's own.
class ProcessPin {
 public:
  virtual ~ProcessPin() = default;
};

// One process as a snapshot recorded it. startTime, with pin where there is
// one, tells it from a later process that was given the same PID.
struct ProcessRecord {
  PROCESSENTRY32 entry;
  std::uint64_t startTime;
  std::shared_ptr<const ProcessPin> pin;
};

// What the latest snapshot recorded of a PID, handed back to openProcess.
struct ListedIdentity {
  std::uint64_t startTime;
  const ProcessPin* pin;  // null where the start time decides alone
};

// A backend call's outcome: 0 when it did what was asked, otherwise the
// system's error number (errno's values) saying why not, taken at the failure
// itself. The front maps it to the Win32 error, once. It cannot be dropped
// unread: a call whose outcome is ignored on purpose says so with (void).
class [[nodiscard]] SysError {
 public:
  constexpr SysError() = default;
  constexpr SysError(int error) : error_(error) {}  // from errno and its values
  constexpr explicit operator bool() const { return error_ != 0; }
  constexpr int code() const { return error_; }
  friend constexpr bool operator==(SysError, SysError) = default;

 private:
  int error_ = 0;
};

class ProcessBackend {
 public:
  virtual ~ProcessBackend() = default;

  // Fills out with the table in ascending PID.
  // May throw std::bad_alloc; the front turns it into a failed call.
  virtual SysError readTable(std::vector<ProcessRecord>& out) = 0;

  // Called before entry `index` of a snapshot is handed out; an error makes
  // that read fail. The real table never fails here.
  virtual SysError beforeRead(std::size_t index) {
    (void)index;
    return 0;
  }

  // Opens pid for the rights in access, setting token (>= 0). listed is what
  // the latest snapshot recorded under pid, or null when it recorded nothing.
  // ESRCH when the process is gone or is another one now, EPERM when a right
  // is refused, EMFILE and the like when the system could not tell.
  virtual SysError openProcess(int pid, DWORD access, const ListedIdentity* listed, int& token) = 0;
  // Ends the process; on the caller's own process it may end the caller with exitCode.
  virtual SysError terminate(int token, int pid, unsigned exitCode) = 0;
  virtual SysError setPriorityClass(int token, int pid, DWORD priorityClass) = 0;
  // The full path of the process's executable.
  virtual SysError imagePath(int token, int pid, std::string& out) = 0;
  // Whether two opened processes are one and the same, exactly (a later
  // process given the same PID is another); an error when the system cannot tell.
  virtual SysError sameProcess(int tokenA, int pidA, int tokenB, int pidB, bool& same) = 0;
  // STILL_ACTIVE while the process runs, its exit code once it is a zombie;
  // ESRCH once it is reaped.
  virtual SysError exitCode(int token, int pid, DWORD& code) = 0;
  // The uid the process runs as (effective).
  virtual SysError ownerOf(int token, int pid, std::uint32_t& uid) = 0;
  // The account name of uid; ENOENT when there is none.
  virtual SysError accountName(std::uint32_t uid, std::string& name) = 0;
  virtual void closeProcess(int token) = 0;
  virtual void sleep(DWORD milliseconds) = 0;
  // The highest PID the system may hand out now.
  virtual int maxPid() = 0;
};

// The backend of the system the program was built for (one per system folder).
ProcessBackend& systemBackend();

// The backend in force; the system's unless a test installed another.
ProcessBackend& backend();

// Installs b (nullptr restores the system's backend) and returns the previous
// one. Also forgets the latest snapshot's identities, which belonged to the old
// table.
ProcessBackend* setBackend(ProcessBackend* b);

}  // namespace platform
