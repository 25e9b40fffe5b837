// Child processes that a test starts and ends itself, by their own PID.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A running sleeper. Killed (SIGKILL) and reaped when the object goes.
class Child {
 public:
  // Starts the sleeper binary (or a copy of it at path) with the given number
  // of threads, and waits until all of them run.
  static Child start(int threads = 1, const std::string& path = "");
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  // Waits for the child to end, up to waitFor's bound; returns its wait
  // status, or -1 when it still runs.
  int wait();
  bool reaped() const { return reaped_; }

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

// The path of the sleeper binary.
std::string sleeperPath();

// Copies the sleeper to a fresh temporary folder under the given file name.
std::string copySleeper(const std::string& fileName);

// Runs fn in a forked process that has dropped to the unprivileged user
// nobody, with no system bus to ask consent on; returns fn's result as that
// process's exit code (or 255 on a crash).
int runUnprivileged(const std::function<int()>& fn);

// Runs fn in a forked process; returns its exit code (or 255).
int runForked(const std::function<int()>& fn);

// Runs a check in a forked process. The check returns "" when it holds, or
// says which of its steps failed; that text comes back here, or what ended
// the process when it could not say.
std::string checkForked(const std::function<std::string()>& check);
// The same, in a process that has dropped to nobody as runUnprivileged does.
std::string checkUnprivileged(const std::function<std::string()>& check);

// A forked process (of uid, when it is not 0) whose four threads each keep
// starting threads that live 100 ms: threads come and go while it is changed.
// The caller ends and reaps it.
pid_t startThreadSpawner(uid_t uid = 0);

// The nice value and scheduling policy of every thread of pid; a thread that
// ends while it is looked at is left out, having no class to tell.
struct ThreadSched {
  int tid;
  int nice;
  int policy;
};
std::vector<ThreadSched> threadsOf(pid_t pid);

// Polls cond until it is true or 30 seconds have passed, a bound a loaded
// machine meets.
bool waitFor(const std::function<bool()>& cond);

// The boot-clock tick pid started in (its stat's field 22), or 0 once it is
// gone.
unsigned long long startTickOf(pid_t pid);

// Waits until the boot clock is two ticks past the one pid started in: a
// snapshot taken from then on identifies it by its start time alone.
bool waitPastStartTick(pid_t pid);

// Waits until pid runs the executable at path (its exec is done).
bool waitForExec(pid_t pid, const std::string& path);

// Waits until every one of pids sleeps (state S): started and settled.
bool waitUntilAsleep(const std::vector<pid_t>& pids);

// Number of descriptors this process has open.
int openFdCount();

}  // namespace testsupport
