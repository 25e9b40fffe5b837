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
// the basename of the executable path (or else of argv[0]) is a longer name
// that starts with it. Either source may be empty when it could not be read.
std::string chooseName(std::string_view comm, std::string_view exePath, std::string_view argv0);

// The executable's path from the exe link's text. The kernel appends
// " (deleted)" when the file is gone; exeStillThere tells whether a file of
// the link's whole text is the executable itself, in which case the suffix is
// part of the real name.
std::string exePathFromLink(std::string_view link, bool exeStillThere);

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
