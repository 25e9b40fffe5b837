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
  // Closes the descriptor held, keeping errno as the caller left it.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct DirCloser {
  void operator()(DIR* d) const {
    int saved = errno;
    closedir(d);
    errno = saved;
  }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// A directory stream over a duplicate of dirFd; dirFd stays the caller's.
inline UniqueDir openDirStream(int dirFd) {
  UniqueFd copy(fcntl(dirFd, F_DUPFD_CLOEXEC, 0));
  if (!copy) return nullptr;
  lseek(copy.get(), 0, SEEK_SET);
  DIR* d = fdopendir(copy.get());
  if (!d) return nullptr;
  copy.release();  // the stream owns it now
  return UniqueDir(d);
}

}  // namespace platform
