// Tests that raise priorities, switch users or make PID namespaces need root,
// as ./test runs them; run by another user they are skipped, not failed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root"
