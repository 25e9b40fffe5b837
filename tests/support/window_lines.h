// Finding a process's line in the real window, for tests that act on their own
// children and must first see the child's PID on the selected line.
#pragma once

#include <sys/types.h>

// The line of pid in Form1's list, or -1.
int lineOfPid(pid_t pid);

// Selects the line of pid as the user does and checks that the details panel
// shows that PID. Uses the list as it stands; rebuild first for a fresh view.
bool selectPidLine(pid_t pid);
