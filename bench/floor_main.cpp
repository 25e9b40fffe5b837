// The floor as a whole program, for comparison with ps and top as commands.
#include <cstdio>

#include "floor.h"

int main() {
  std::printf("%zu\n", readEveryStat());
  return 0;
}
