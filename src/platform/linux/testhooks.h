// Points where a test can step into the Linux backend to make a race happen
// on demand. Unset in the program.
#pragma once

#include <vector>

namespace platform::testhooks {

// Runs inside SetPriorityClass after the process's threads were listed and
// before any is changed.
extern void (*afterThreadsListed)(int pid, const std::vector<int>& tids);

// Runs inside the listing of a process's threads between its reads of the
// task directory, with what the first read found.
extern void (*betweenDirectoryReads)(const std::vector<int>& tids);

// Runs inside the snapshot right after a process's stat line was first read,
// before anything is decided from it.
extern void (*afterStatRead)(int pid);

// Makes the backend take the paths of kernels before Linux 6.9 (Debian 12's
// 6.1): no thread pidfds, no pidfs inode numbers, no PIDFD_GET_INFO.
extern bool olderKernel;

// Forgets what the kernel was found to offer, so that the next call probes
// again as a fresh process would.
void forgetKernelFeatures();

// Forgets the /proc directory opened so far, so that the next call opens
// /proc again (a test that mounted another one over it).
void forgetProcDirectory();

// How many workers a class change splits a process's threads among, whatever
// the cores and the number of threads; 0 lets it choose.
extern int classChangeWorkers;

// How many readers the snapshot splits the table among, whatever the cores
// and the table's size; 0 lets it choose.
extern int snapshotReaders;

}  // namespace platform::testhooks
