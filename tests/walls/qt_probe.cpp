// Built only by the walls test, which expects it not to compile: code that
// links the program's core must not find Qt's headers.
#include <QWidget>

#include "testproc.h"

QWidget* probe() {
  return nullptr;
}
