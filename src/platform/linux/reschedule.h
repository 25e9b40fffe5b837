// Acting on every thread of one process, as the process services and the
// privileged helper both do it: each thread checked to be the process's right
// before it changes, and the process's directory checked to be its own.
#pragma once

#include <sys/types.h>

#include "../backend.h"
#include "autogroup.h"
#include "fd.h"
#include "priority.h"

namespace platform {

// Gives every thread of the process behind a handle (PID pid) the setting,
// split among the cores this process may use when it has many, and group (the
// process's autogroup as OwnAutogroup::find found it; empty where there is
// none to move) the setting's nice, first. 0 when every thread the process has
// on return has it; the threads are listed again until a pass finds none left
// to change, since a thread started meanwhile by one not yet changed inherits
// the old setting. Otherwise, with the group and every changed thread given
// back their former setting where that is allowed: a thread or the group
// refused (EPERM, EACCES), the system could not tell whether a thread is the
// process's (EMFILE, ENOMEM), the process has ended (ESRCH), or threads kept
// coming with another setting (EAGAIN).
SysError setClassOfProcess(int handle, int pid, const SchedSetting& setting, OwnAutogroup& group);

// Opens /proc/PID/sub (or /proc/PID when sub is empty) as a directory into
// out, and makes sure it is the handle's process's: that process must still
// hold the PID after the directory was opened. ESRCH when it has ended,
// EACCES when /proc hides it (hidepid).
SysError openDirOf(int handle, int pid, const char* sub, UniqueFd& out);

}  // namespace platform
