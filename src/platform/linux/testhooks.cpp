#include "testhooks.h"

namespace platform::testhooks {

void (*afterThreadsListed)(int pid, const std::vector<int>& tids) = nullptr;
bool olderKernel = false;

}  // namespace platform::testhooks
