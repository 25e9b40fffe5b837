// A FUSE file system of one read-only file that can be told to stop
// answering, as a network or FUSE server that hangs would: whatever then asks
// it anything waits until the server ends. Served over /dev/fuse directly, so
// that it needs nothing but the kernel.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace testsupport {

class StuckFs {
 public:
  // Mounts, at a fresh folder under /tmp, a file system whose one file,
  // fileName, holds the bytes of source. Needs root in a mount namespace of
  // its own. Nothing when it cannot be mounted.
  static std::unique_ptr<StuckFs> mount(const std::string& source, const std::string& fileName);
  StuckFs(const StuckFs&) = delete;
  StuckFs& operator=(const StuckFs&) = delete;
  // Ends the server, which fails every request still waiting, and detaches
  // the mount.
  ~StuckFs();

  std::string filePath() const { return dir_ + "/" + fileName_; }
  // From now on no request is answered.
  void stopAnswering();

 private:
  StuckFs(std::string dir, std::string fileName, pid_t server)
      : dir_(std::move(dir)), fileName_(std::move(fileName)), server_(server) {}
  std::string dir_;
  std::string fileName_;
  pid_t server_;
};

}  // namespace testsupport
