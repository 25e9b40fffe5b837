// Reading the Linux process table under /proc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace platform {

// The display name: comm, unless comm may have been cut at 15 characters and
// the basename of the executable path (or else of argv[0]) is a longer name
// that starts with it. Either source may be empty when it could not be read.
std::string chooseName(std::string_view comm, std::string_view exePath, std::string_view argv0);

// Reads every thread-group leader under procFd in ascending PID. Processes that
// vanish or cannot be parsed meanwhile are skipped. False with errno set when
// the directory itself cannot be read.
bool readProcessTable(int procFd, std::vector<ProcessRecord>& out);

// Reads one process's entry; false when it has gone (or its stat is unreadable).
bool readProcess(int procFd, int pid, ProcessRecord& out);

// The start time of pid, or 0 when it cannot be read.
std::uint64_t readStartTime(int procFd, int pid);

// The /proc directory descriptor, opened once for the life of the program.
int procDirFd();

}  // namespace platform
