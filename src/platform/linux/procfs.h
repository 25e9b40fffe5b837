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
#include "statparse.h"

namespace platform {

// The pin of a process whose start time cannot tell it from a successor: a
// pidfd taken while the process was known to be the one read.
class PidfdPin final : public ProcessPin {
 public:
  explicit PidfdPin(UniqueFd fd) : fd_(std::move(fd)) {}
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
// signal interrupts it. Returns its length, or -1 with errno set when it cannot
// be opened or read.
ssize_t readSmallFile(int dirFd, const char* path, char* buf, std::size_t size);

// Whether a stat read for pid describes a process to list: a process reaped
// while it was being read is still readable for a moment, with no thread left
// (and no parent).
bool isListable(const StatFields& fields, int pid);

// The path of the executable of the process whose /proc directory is pidDir,
// by the rule above; false with errno set when the link cannot be read.
bool readExePath(int pidDir, std::string& out);

enum class ReadResult { Ok, Gone, Failed };

// Reads every thread-group leader under procFd in ascending PID. Processes that
// end or are reaped meanwhile are skipped. False with errno set when the table
// cannot be read as a whole (the directory, or a resource such as descriptors
// or memory running out part way).
bool readProcessTable(int procFd, std::vector<ProcessRecord>& out);

// Reads one process's entry: Gone when it has ended (or was reaped while being
// read), Failed with errno set when the system could not say.
ReadResult readProcess(int procFd, int pid, ProcessRecord& out);

// The start time of pid: nothing with errno ESRCH when it has gone, or with
// the system's errno when it could not be read.
std::optional<std::uint64_t> readStartTime(int procFd, int pid);

// The /proc directory descriptor. Opened at first use and again on a later
// call after a failure; -1 with errno set while it cannot be opened.
int procDirFd();

// True when /proc shows another PID namespace than this process's: its PIDs
// are not this process's, and nothing may be opened by them.
bool procIsForeign(int procFd);

// Is the process behind a pidfd still holding its PID (running, or a zombie
// not yet reaped)?
bool pidfdAlive(int pidfd);

int pidfdOpen(int pid, unsigned flags = 0);

}  // namespace platform
