#include "kernel.h"

#include <sys/statfs.h>
#include <unistd.h>

#include "fd.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

constexpr long kPidfsMagic = 0x50494446;  // PID_FS_MAGIC

KernelFeatures probe() {
  KernelFeatures f;
  UniqueFd self(pidfdOpen(getpid()));
  if (!self) return f;
  UniqueFd thread(pidfdOpen(getpid(), PIDFD_THREAD));
  f.threadPidfds = static_cast<bool>(thread);
  struct statfs fs {};
  f.pidfs = fstatfs(self.get(), &fs) == 0 && fs.f_type == kPidfsMagic;
  PidfdInfo info{};
  info.mask = kPidfdInfoCreds;
  f.pidfdInfo = ioctl(self.get(), kPidfdGetInfo, &info) == 0;
  return f;
}

}  // namespace

const KernelFeatures& kernelFeatures() {
  static const KernelFeatures probed = probe();
  static const KernelFeatures none;
  return testhooks::olderKernel ? none : probed;
}

}  // namespace platform
