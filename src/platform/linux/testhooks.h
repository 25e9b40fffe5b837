// Points where a test can step into the Linux backend to make a race happen
// on demand. Unset in the program.
#pragma once

#include <vector>

namespace platform::testhooks {

// Runs inside SetPriorityClass after the process's threads were listed and
// before any is changed.
extern void (*afterThreadsListed)(int pid, const std::vector<int>& tids);

}  // namespace platform::testhooks
