// Reading the Linux process table under /proc.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../backend.h"
#include "fd.h"
#include "procparse.h"

namespace platform {

// The pin of a process whose start time cannot tell it from a successor: a
// handle (pidhandle.h) taken while the process was known to be the one read.
class HandlePin final : public ProcessPin {
 public:
  explicit HandlePin(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// The display name: comm, unless comm may have been cut at 15 characters and
// the file name of the executable is a longer name that starts with it.
// exePath may be empty when it could not be read.
std::string chooseName(std::string_view comm, std::string_view exePath);

// The executable's path from the exe link's text, without the " (deleted)"
// the kernel appends when the file is gone. A file whose own name ends so
// loses it too: telling the two apart would mean asking the file system the
// file lives on, which may never answer.
std::string exePathFromLink(std::string_view link);

// Reads a whole small file relative to dirFd in one read, retrying when a
// signal interrupts it, and sets length. The error of the open or the read.
SysError readSmallFile(int dirFd, const char* path, char* buf, std::size_t size, std::size_t& length);

// Reads a file of any length whole (in as many reads as it takes): 0, or the
// errno of the open or a read (ENOMEM where it does not fit in memory).
SysError readWholeFile(int dirFd, const char* path, std::string& out);

// A stat line read whole, and its fields, which point into it.
struct StatLine {
  char text[1024];
  StatFields fields;
};

// Reads and parses the stat file at path under dirFd ("PID/stat" under /proc,
// "stat" under a process's own directory) for pid. ESRCH when the process has
// ended (the file is gone or empty, or another PID's), EIO when the line does
// not parse, or the system's error.
SysError readStat(int dirFd, const char* path, int pid, StatLine& out);

// Whether the kernel would throw away a signal sent to the process of a
// handle (pid, in this program's own PID namespace): EACCES for a kernel thread, and
// for PID 1, the init of that namespace, which takes from inside it no signal
// it has not asked for; 0 when a signal would land; ESRCH when the process has
// been reaped; another errno when it cannot tell.
SysError signalWouldBeDiscarded(int handle, int pid);

// Whether a stat read for pid describes a process to list: a process reaped
// while it was being read is still readable for a moment, with no thread left
// (and no parent).
bool isListable(const StatFields& fields, int pid);

// The path of the executable of the process whose /proc directory is pidDir,
// by the rule above; the error when the link cannot be read.
SysError readExePath(int pidDir, std::string& out);

// The real and effective uid of the process behind a handle (PID pid): from
// its pidfd where the kernel offers it, else from /proc, checked afterwards
// to be the handle's process's. ESRCH when it has gone; EACCES when /proc
// hides it (hidepid) while it lives.
SysError readUids(int handle, int pid, StatusFields& out);

// Reads one process's entry. ESRCH when it has ended, was reaped while being
// read or cannot be seen (hidepid); EMFILE, ENFILE or ENOMEM when the system
// ran out of what it needs to read any process.
SysError readProcess(int procFd, int pid, ProcessRecord& out);

// The start time of pid; ESRCH when it has gone.
SysError readStartTime(int procFd, int pid, std::uint64_t& startTime);

// The thread IDs in a process's task directory, read in one reading of it:
// a listing split over several reads is resumed by position, and threads
// that end between two reads then hide live ones behind them from it.
SysError listThreads(int taskDir, std::vector<int>& tids);

}  // namespace platform
