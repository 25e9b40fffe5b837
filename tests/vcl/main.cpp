// Runs the layer's tests on a real Qt event loop, offscreen unless a display is asked for.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vcl/forms.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
