#include "out_of_memory.h"

#include <cstdlib>
#include <new>

#include "process.h"

namespace {

// Only the arming thread's allocations count, so Qt's own threads never see a failure.
thread_local long objectsBeforeFailure = -1;

}  // namespace

namespace programtest {

void failProcessObjectAt(std::size_t k) {
  objectsBeforeFailure = static_cast<long>(k);
}

void stopFailingAllocations() {
  objectsBeforeFailure = -1;
}

}  // namespace programtest

// GCC sees malloc and free behind new and delete here and would warn of a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  // Process objects are told apart by their size: few other things of the
  // program or of Qt are made of exactly 296 bytes while a list is rebuilt.
  if (size == sizeof(procObject) && objectsBeforeFailure >= 0 && objectsBeforeFailure-- == 0)
    throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
