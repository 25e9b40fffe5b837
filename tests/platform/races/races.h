// What the race helper's modes share: steering the next PID, forking,
// ending, and saying which check failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace races {

// How long a mode of many rounds may go on, so that a loaded machine makes it
// slower to converge, never hang.
constexpr auto kSeconds = std::chrono::seconds(90);

// True while a loop of rounds may go on.
bool inTime(std::chrono::steady_clock::time_point started);
void snapshot();
// The next process forked in this PID namespace gets pid, unless another takes it first.
void setNextPid(pid_t pid);
pid_t forkPausing();
void end(pid_t pid);
// Says which check failed, for the test that runs this helper to show; returns 1.
int failed(const std::string& check);
// The same, from a process forked for one check: it ends there.
[[noreturn]] void childFailed(const std::string& check);
// pid has ended or its nice value was changed.
bool touched(pid_t pid);

// The clock tick a process started in, as /proc gives it (0 once it is gone).
using Tick = unsigned long long;
// A pausing child that has taken the given name by the time this returns.
pid_t forkPausingNamed(const char* name);
// Takes a snapshot; the name it lists under pid, empty when it lists none.
std::string snapshotNaming(pid_t pid);
// Ends pid and starts a pausing child (taking the given name, if any) that the
// kernel gives the same PID, unless another process took it first.
pid_t handOver(pid_t pid, const char* name = nullptr);
// For how many of the two rights that act pid can be opened (each handle is
// closed again).
int opensFor(pid_t pid);
// Real-time class for the fixture, so that two forks fit in one clock tick
// beside a loaded machine's work.
void aheadOfTheLoad();
// Waits up to a minute for pid to exit; its exit code, or -1 when it has not.
int exitWithin(pid_t pid);

// The modes, by family. Each returns the helper's exit status.
// A listed PID taken by another process.
int pidReuse(const char* sleeper);
int sameTick(int rounds);
int preemptedRead(int rounds);
int carefulRead(int rounds);
// Threads that end, start or give their IDs away while a class is set.
int threadReuse(int rounds);
int threadSpawn(int rounds);
int manyThreads();
// /proc and the file systems behind it failing or showing another namespace.
int stuckFs(const char* sleeper);
int stuckUsers();
int hiddenProc();
int foreignProc();
int coincidingPids();
int procRetry();
int procGone();
int initSignal();

}  // namespace races
