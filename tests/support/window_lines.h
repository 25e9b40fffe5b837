// Finding and selecting lines in the real window as a user does, for every
// window test; the real-process tests first check that the line they act on
// shows their own child's PID.
#pragma once

#include <sys/types.h>

// The line of pid in Form1's list, or -1.
int lineOfPid(pid_t pid);

// Selects a line as the user does: brings it into view and clicks it, so that
// the panel follows through the list's own click event.
void selectLineAsUser(int line);

// Rebuilds the list, selects pid's line as the user does, and tells whether
// the details panel then shows that PID.
bool selectPid(pid_t pid);
