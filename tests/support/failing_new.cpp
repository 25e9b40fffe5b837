#include "failing_new.h"

#include <cstdlib>
#include <new>

namespace {

thread_local long failAt = -1;  // -1: none fails
thread_local long counted = 0;
thread_local bool (*counts)(std::size_t) = nullptr;

}  // namespace

namespace testsupport {

void failAllocationAt(long k, bool (*which)(std::size_t)) {
  counted = 0;
  counts = which;
  failAt = k;
}

void stopFailingAllocations() {
  failAt = -1;
}

long allocationsCounted() {
  return counted;
}

}  // namespace testsupport

// GCC sees malloc and free behind new and delete here and would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  if (failAt >= 0 && (!counts || counts(size)) && counted++ == failAt) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
