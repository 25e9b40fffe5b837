// Memory running out where the program itself allocates: the k-th process
// object made from now on, on this thread, cannot be made (std::bad_alloc).
// Nothing else fails, so the program's own handling is what shows.
#pragma once

#include <cstddef>

namespace programtest {

void failProcessObjectAt(std::size_t k);
void stopFailingAllocations();

}  // namespace programtest
