/*
 * Runs the program's tests inside one application object, made before any test because widgets
 * need it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "vcl/forms.h"

int main(int argc, char** argv) {
  // The final 0 keeps a platform the caller has already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
