// The process behind the pidfd a caller passed: what it is, how the prompt
// and the log name it, and whether it is still that when the act comes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/backend.h"

namespace helper {

using platform::SysError;

struct Target {
  int fd = -1;  // the caller's pidfd, held by the call's message
  int pid = 0;
  std::string name = "?";  // as the list shows it
  std::uint32_t realUid = 0;
  std::uint32_t ownerUid = 0;  // effective: whose rights it acts with
  std::string owner = "?";     // the owner's name, or its uid where the database has none
};

// The process a descriptor stands for: 0 with its PID set; EINVAL when it is
// not a pidfd of a process (another file, or the pidfd of one thread: the
// prompt would name the thread while the act covers its process); ESRCH when
// the process has ended and been reaped.
SysError targetOf(int fd, Target& t);

// Its name and owner as they are now. With account, the owner's name from
// the user database (which may take a while); else its uid.
void describe(Target& t, bool account);

// Right before the act: 0 when the process still has the name and the real
// and effective uids the prompt was given; EACCES, with what changed, when it
// has (it ran another program, a setuid one for instance); ESRCH when it has
// been reaped.
SysError stillAsDescribed(const Target& t, std::string& change);

// A name as it stands between quotes in a sentence (the prompt, the log):
// its quotes escaped, so that it cannot close the quote and write on. Its
// backslashes are doubled already, as the list shows them.
std::string quoted(const std::string& name);

}  // namespace helper
