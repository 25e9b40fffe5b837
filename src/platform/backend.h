// The seam under the process services. processapi.cpp owns the handle table,
// the argument checks and the last error; a backend only reads the table and
// acts on a process it has been told to open. The Linux backend is the default;
// tests install a fake for faults a real table cannot produce on demand and for
// every window test that kills or renices.
#pragma once

#include <cstdint>
#include <vector>

#include "processapi.h"

namespace platform {

// One process as a snapshot recorded it. startTime tells a process from a
// later one that was given the same PID.
struct ProcessRecord {
  PROCESSENTRY32 entry;
  std::uint64_t startTime;
};

class ProcessBackend {
 public:
  virtual ~ProcessBackend() = default;

  // Fills out with the table in ascending PID; false with errno set on failure.
  virtual bool readTable(std::vector<ProcessRecord>& out) = 0;

  // Called before entry `index` of a snapshot is handed out; false with errno
  // set makes that read fail. The real table never fails here.
  virtual bool beforeRead(std::size_t index) {
    (void)index;
    return true;
  }

  // Opens pid for the rights in access. expectedStart is the start time the
  // latest snapshot recorded for pid, or 0 when it recorded none. Returns a
  // descriptor-like token >= 0, or -1 with errno set (ESRCH when the process is
  // gone or is another one now, EPERM when a right is refused).
  virtual int openProcess(int pid, DWORD access, std::uint64_t expectedStart) = 0;
  // Ends the process; on the caller's own process it may end the caller with exitCode.
  virtual bool terminate(int token, int pid, unsigned exitCode) = 0;
  virtual bool setPriorityClass(int token, int pid, DWORD priorityClass) = 0;
  virtual void closeProcess(int token) = 0;
  virtual void sleep(DWORD milliseconds) = 0;
};

// The backend in force; the Linux one unless a test installed another.
ProcessBackend& backend();

// Installs b (nullptr restores the Linux backend) and returns the previous one.
// Also forgets the latest snapshot's identities, which belonged to the old table.
ProcessBackend* setBackend(ProcessBackend* b);

// The highest PID the kernel may hand out.
int maxPid();

}  // namespace platform
