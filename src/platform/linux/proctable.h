// The whole process table, read on every core the caller may use.
#pragma once

#include <vector>

#include "../backend.h"

namespace platform {

// Reads every thread-group leader under procFd in ascending PID. Processes that
// end or are reaped meanwhile are skipped. An error when the table cannot be
// read as a whole (the directory, or a resource such as descriptors or memory
// running out part way).
SysError readProcessTable(int procFd, std::vector<ProcessRecord>& out);

// The PIDs listed under procFd, in ascending order.
SysError listPids(int procFd, std::vector<int>& pids);

}  // namespace platform
