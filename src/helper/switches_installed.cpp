// The installed helper reads no switch.
#include "switches.h"

namespace helper::switches {

void read() {}
void logLine(const char*) {}
std::uint64_t consentWithinUsec(std::uint64_t usual) {
  return usual;
}

}  // namespace helper::switches
