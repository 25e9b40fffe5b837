// Memory running out on demand, in a test program that links failing_new.cpp,
// which replaces the global operator new. Only the arming thread's
// allocations count, so other threads (Qt's among them) never fail.
#pragma once

#include <cstddef>

namespace testsupport {

// From now on, the allocations for which counts(size) holds (every one when
// counts is null) are counted from 0, and the k-th of them throws std::bad_alloc.
void failAllocationAt(long k, bool (*counts)(std::size_t size) = nullptr);
// No allocation fails from now on.
void stopFailingAllocations();
// How many allocations were counted since failAllocationAt.
long allocationsCounted();

}  // namespace testsupport
