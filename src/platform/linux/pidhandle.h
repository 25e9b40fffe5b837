// A process held by a descriptor: its pidfd, or where a system call filter
// refuses pidfds, its /proc/PID directory. The kernel ties both to the one
// process: once it is reaped, a pidfd says so and nothing under the
// directory opens any more, whoever takes the PID next.
#pragma once

#include "../backend.h"
#include "fd.h"

namespace platform {

// A pidfd of pid, or -1 with errno set by the call itself.
int pidfdOpen(int pid, unsigned flags = 0);

// Is the process (or thread) behind a pidfd still holding its PID (running,
// or a zombie not yet reaped)?
bool pidfdAlive(int pidfd);

// A handle of pid, opened under procFd where pidfds cannot be had: 0, ESRCH
// when there is no such process to be seen, or the system's error.
SysError openHandle(int procFd, int pid, UniqueFd& out);

// Whether a handle is a /proc/PID directory rather than a pidfd.
bool isProcDirectory(int handle);

// Is the process behind a handle still holding its PID?
bool handleAlive(int handle);

// Whether every thread of the process behind a handle has ended (a zombie
// waiting for its parent, or reaped). The leader's state alone says nothing:
// a process whose main thread ended runs on in its other threads, its leader
// shown as a zombie.
bool allThreadsEnded(int handle);

// Sends sig to the process behind a handle (PID pid): 0, or why not. Without
// pidfd_send_signal (a filter refuses it), by PID right after the directory
// showed its process still holding it: a process reaped and succeeded in the
// microseconds between would take it instead. Nothing narrower is left then.
SysError signalProcess(int handle, int pid, int sig);

}  // namespace platform
