// Runs a test on the paths this kernel takes and again on those a kernel
// before Linux 6.9 takes (Debian 12 runs 6.1): no thread pidfds, no pidfs
// inode numbers, no PIDFD_GET_INFO.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/testhooks.h"

namespace platformtest {

class BothKernelPaths : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { platform::testhooks::olderKernel = GetParam(); }
  void TearDown() override { platform::testhooks::olderKernel = false; }
};

inline std::string kernelPathName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "OlderKernelPaths" : "ThisKernelsPaths";
}

}  // namespace platformtest

// Instantiates a suite derived from BothKernelPaths on both paths.
#define ON_BOTH_KERNEL_PATHS(suite) \
  INSTANTIATE_TEST_SUITE_P(Kernel, suite, ::testing::Bool(), platformtest::kernelPathName)
