// Autogroup scheduling (on in Debian's kernels) weighs each session as one
// group against the others: a process's own nice counts only against the
// processes of its own session. A class meant to weigh against the whole
// machine moves its group's nice too, where that group is the process's
// alone, so that no other process is touched.
#pragma once

#include "../backend.h"
#include "fd.h"

namespace platform {

// A process's autogroup, held open for writing where the process is its only
// member.
class OwnAutogroup {
 public:
  // Finds the group of the process behind handle (PID pid). 0 with a group
  // to follow, or 0 with none: autogroups are off, the process shares its
  // group (or is in the default one), /proc hides processes that might share
  // it, or this caller may not write it. An error of the system (out of
  // descriptors or memory) when it could not tell; ESRCH when the process
  // ended.
  //
  // passed, where given, is the group's file as another process opened it
  // for writing (the privileged helper gets it from its caller, who may open
  // it where the helper may not): used only when it is a /proc autogroup file
  // of the very group the process is alone in, else the group is left.
  static SysError find(int handle, int pid, OwnAutogroup& out, int passed = -1);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int nice() const { return nice_; }
  int fd() const { return fd_.get(); }

  // Gives the group nice: 0, EPERM for a raise this caller may not make, or
  // the system's error. The kernel takes at most ten such writes a second
  // from the whole machine without CAP_SYS_ADMIN: a write it turns away for
  // that is tried again for a moment, then given up with EBUSY.
  SysError setNice(int nice);

 private:
  UniqueFd fd_;
  int nice_ = 0;
};

}  // namespace platform
