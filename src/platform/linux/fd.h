// Descriptors and directory streams held by owners that close them, so that no
// early return or allocation failure leaves one open.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A directory stream over a duplicate of dirFd, which stays the caller's; the
// error of the call that failed.
inline int openDirStream(int dirFd, UniqueDir& out) {
  UniqueFd copy(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return errno;
  lseek(copy.get(), 0, SEEK_SET);
  DIR* d = fdopendir(copy.get());
  if (!d) return errno;
  copy.release();  // the stream owns it now
  out.reset(d);
  return 0;
}

}  // namespace platform
