#include "kernel.h"

#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "fd.h"
#include "procfs.h"
#include "testhooks.h"

namespace platform {

namespace {

enum Known : int { kUnknown, kYes, kNo };

// What a failed probe says of the kernel: only its own refusal of the
// request (no such call, flag or ioctl) is an answer. Running out of
// descriptors or memory for a moment says nothing, and is asked again.
Known fromFailure(int error) {
  return error == ENOSYS || error == EINVAL || error == ENOTTY || error == EOPNOTSUPP ? kNo : kUnknown;
}

std::atomic<int> threadPidfds{kUnknown}, pidfs{kUnknown}, pidfdInfo{kUnknown};

void probeUnknown() {
  if (threadPidfds.load() != kUnknown && pidfs.load() != kUnknown && pidfdInfo.load() != kUnknown) return;
  UniqueFd self(pidfdOpen(getpid()));
  if (!self) return;  // pidfds themselves (Linux 5.3) are assumed; a failure here is of the moment
  if (threadPidfds.load() == kUnknown) {
    UniqueFd thread(pidfdOpen(getpid(), PIDFD_THREAD));
    threadPidfds.store(thread ? kYes : fromFailure(errno));
  }
  if (pidfs.load() == kUnknown) {
    struct statfs fs {};
    if (fstatfs(self.get(), &fs) == 0) pidfs.store(fs.f_type == kPidfsMagic ? kYes : kNo);
  }
  if (pidfdInfo.load() == kUnknown) {
    PidfdInfo info{};
    info.mask = kPidfdInfoCreds;
    pidfdInfo.store(ioctl(self.get(), kPidfdGetInfo, &info) == 0 ? kYes : fromFailure(errno));
  }
}

}  // namespace

KernelFeatures kernelFeatures() {
  if (testhooks::olderKernel) return {};
  probeUnknown();
  return {threadPidfds.load() == kYes, pidfs.load() == kYes, pidfdInfo.load() == kYes};
}

namespace testhooks {
void forgetKernelFeatures() {
  threadPidfds.store(kUnknown);
  pidfs.store(kUnknown);
  pidfdInfo.store(kUnknown);
}
}  // namespace testhooks

}  // namespace platform
