// A folder of a test's own under /tmp, removed with all it holds when the
// object goes, whatever check failed.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testsupport {

class TempFolder {
 public:
  // prefix: the folder's name before its random part ("lp-stat"); mode: for
  // the tests whose other users must reach into it.
  explicit TempFolder(const std::string& prefix, mode_t mode = 0755) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data())) {
      path_ = pattern;
      chmod(path_.c_str(), mode);
    }
  }
  ~TempFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace testsupport
