/*
 * Counts the processes whose stat file yields data, by listing the numeric names in /proc and then
 * reading each file once. Both entry points list on the calling thread; one reads everything
 * there, the other gives each allowed CPU a contiguous slice and adds up the counts. All threads
 * open paths relative to one shared /proc descriptor.
 */
#include "floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

int procFd() {
  static const int fd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

std::vector<int> listPids() {
  std::vector<int> pids;
  // Opens a new descriptor because closedir closes the one it was given, and the shared one must
  // stay open.
  DIR* dir = fdopendir(openat(procFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (dirent* d = readdir(dir))
    if (d->d_name[0] >= '1' && d->d_name[0] <= '9') pids.push_back(std::atoi(d->d_name));
  closedir(dir);
  return pids;
}

std::size_t readStats(const std::vector<int>& pids, std::size_t first, std::size_t last) {
  std::size_t count = 0;
  char path[32];
  char buf[1024];
  for (std::size_t i = first; i < last; ++i) {
    std::snprintf(path, sizeof path, "%d/stat", pids[i]);
    int fd = openat(procFd(), path, O_RDONLY | O_CLOEXEC);
    // A process may end after the listing; it is skipped, not counted.
    if (fd < 0) continue;
    if (read(fd, buf, sizeof buf) > 0) ++count;
    close(fd);
  }
  return count;
}

}  // namespace

std::size_t readEveryStat() {
  std::vector<int> pids = listPids();
  return readStats(pids, 0, pids.size());
}

std::size_t readEveryStatOnEveryCore() {
  std::vector<int> pids = listPids();
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::size_t workers = static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  std::vector<std::size_t> counts(workers, 0);
  std::vector<std::thread> threads;
  // Slices meet without gap or overlap: 10 PIDs over 4 workers give 0-2, 2-5, 5-7 and 7-10, ends
  // excluded. The calling thread takes the first.
  for (std::size_t w = 1; w < workers; ++w)
    threads.emplace_back(
        [&, w] { counts[w] = readStats(pids, pids.size() * w / workers, pids.size() * (w + 1) / workers); });
  counts[0] = readStats(pids, 0, pids.size() / workers);
  for (auto& t : threads) t.join();
  std::size_t total = 0;
  for (std::size_t c : counts) total += c;
  return total;
}
