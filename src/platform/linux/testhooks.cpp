#include "testhooks.h"

namespace platform::testhooks {

void (*afterThreadsListed)(int pid, const std::vector<int>& tids) = nullptr;

}  // namespace platform::testhooks
