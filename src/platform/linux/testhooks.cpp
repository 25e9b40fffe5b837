/*
 * Stores the test hooks as plain globals without locking, all initially off.
 */
#include "testhooks.h"

namespace platform::testhooks {

void (*afterThreadsListed)(int pid, const std::vector<int>& tids) = nullptr;
void (*betweenDirectoryReads)(const std::vector<int>& tids) = nullptr;
void (*afterStatRead)(int pid) = nullptr;
bool olderKernel = false;
int snapshotReaders = 0;
// Only a positive value replaces the computed worker count.
int classChangeWorkers = 0;

}  // namespace platform::testhooks
