// The snapshot's reading of the whole table: the PIDs under /proc, split in
// contiguous ranges among as many readers as the caller may use cores, and
// joined in order.
#include "proctable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iterator>
#include <thread>

#include "fd.h"
#include "host.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

// Reads the processes of pids[first, last) into out; the error that stops the
// whole table, or 0.
SysError readRange(int procFd, const std::vector<int>& pids, std::size_t first, std::size_t last,
                   std::vector<ProcessRecord>& out) {
  out.reserve(last - first);
  ProcessRecord record;
  for (std::size_t i = first; i < last; ++i) {
    SysError e = readProcess(procFd, pids[i], record);
    if (e == 0)
      out.push_back(std::move(record));
    else if (e != ESRCH)  // ESRCH: ended or reaped meanwhile, normal on a busy machine
      return e;
  }
  return 0;
}

}  // namespace

SysError listPids(int procFd, std::vector<int>& pids) {
  UniqueFd dirFd(openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return errno;
  UniqueDir dir;
  if (SysError e = openDirStream(dirFd.get(), dir)) return e;
  errno = 0;
  while (dirent* d = readdir(dir.get())) {
    if (auto pid = parsePid(d->d_name)) pids.push_back(*pid);
    errno = 0;
  }
  if (errno != 0) return errno;
  // /proc lists in ascending PID today; sorting keeps that a guarantee.
  if (!std::is_sorted(pids.begin(), pids.end())) std::sort(pids.begin(), pids.end());
  return 0;
}

SysError readProcessTable(int procFd, std::vector<ProcessRecord>& out) {
  out.clear();
  std::vector<int> pids;
  if (SysError e = listPids(procFd, pids)) return e;

  // Each process's files are read on one of the cores this process may use,
  // in contiguous ranges of PIDs; the ranges are joined in order, so the table
  // is the one a single reader would give. No worker outlives this call.
  constexpr std::size_t kLeastPerWorker = 256;  // below that a thread costs more than it saves
  // A process pinned to one core reads alone.
  std::size_t workers = std::min(usableCores(), std::max<std::size_t>(1, pids.size() / kLeastPerWorker));
  if (testhooks::snapshotReaders > 0) workers = static_cast<std::size_t>(testhooks::snapshotReaders);
  std::vector<std::vector<ProcessRecord>> parts(workers);
  std::vector<SysError> errors(workers, 0);
  std::vector<std::exception_ptr> raised(workers);
  auto rangeOf = [&](std::size_t w) {
    return std::pair(pids.size() * w / workers, pids.size() * (w + 1) / workers);
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      threads.emplace_back([&, w] {
        try {
          auto [first, last] = rangeOf(w);
          errors[w] = readRange(procFd, pids, first, last, parts[w]);
        } catch (...) {
          raised[w] = std::current_exception();
        }
      });
    } catch (...) {
      // No thread to be had (none left, or no memory for its state): this one
      // reads the ranges not started itself, below.
      break;
    }
  }
  std::size_t started = threads.size() + 1;
  for (std::size_t w = 0; w < workers; ++w) {
    if (w != 0 && w < started) continue;
    auto [first, last] = rangeOf(w);
    try {
      errors[w] = readRange(procFd, pids, first, last, parts[w]);
    } catch (...) {
      raised[w] = std::current_exception();
    }
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t w = 0; w < workers; ++w) {
    if (raised[w]) std::rethrow_exception(raised[w]);
    if (errors[w]) return errors[w];
  }
  if (workers == 1) {
    out = std::move(parts[0]);
    return 0;
  }
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(out));
  return 0;
}

}  // namespace platform
