// Consent instead of refusal: where the system refuses this user the right
// to end or reschedule a process, the process services ask the privileged
// helper, which asks polkit (and so the user, in the desktop's own dialog)
// and does the one act through the pidfd it is handed. Nothing of D-Bus or
// polkit passes this file: the answers are errno values the front maps as it
// maps every other.
#pragma once

#include <cstdint>

#include "../backend.h"

namespace platform::consent {

// Whether consent can be asked at all: the helper is installed on the system
// bus. False without a system bus, or where the caller is root already.
bool available();

// Ends the process behind pidfd, or gives it the class (one of the four),
// once the user consents. 0 when done; otherwise EPERM (refused, cancelled,
// no agent, no helper or no polkit: the act is not this user's), ESRCH (the
// process has ended), EACCES (it had already ended: nothing to end), EINVAL
// (not a pidfd, not a class), EBUSY (too many acts wait for consent: this
// user's other one, or many users'), or another errno when the system failed. Runs the wait hook while it
// waits.
SysError terminate(int pidfd);
// group: the process's autogroup file, opened for writing by this caller,
// where the group is the process's alone (-1 otherwise); the helper moves
// the group with the class only through it.
SysError setPriorityClass(int pidfd, std::uint32_t priorityClass, int group = -1);

}  // namespace platform::consent
