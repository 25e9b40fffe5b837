// A process for tests to start and end: it runs N threads that only sleep.
// Usage: sleeper [threads] [ready-fd]
// With ready-fd it writes one byte there once it has taken the normal class
// and started every thread, so that its starter knows its own set-up is over
// and nothing it does afterwards undoes a test's change.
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
  if (argc > 2) {
    int ready = std::atoi(argv[2]);
    (void)!write(ready, "r", 1);
    close(ready);
  }
  for (;;) pause();
}
