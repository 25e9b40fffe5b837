// A process for tests to start and end: it runs N threads that only sleep.
// Usage: sleeper [threads]
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "normal_priority.h"

int main(int argc, char** argv) {
  testsupport::takeNormalPriority();  // before any thread, so all inherit it
  int threads = argc > 1 ? std::atoi(argv[1]) : 1;
  std::vector<std::thread> extra;
  for (int i = 1; i < threads; ++i)
    extra.emplace_back([] {
      for (;;) pause();
    });
  for (;;) pause();
}
