// What the tests' build of the helper may be told, and the installed helper
// never reads: the paths of older kernels, a file its log lines go to as
// well (the tests' machine has no system log), and a deadline for consent.
// Read once, at start, in switches_test.cpp, which only that build compiles;
// the installed helper's switches_installed.cpp says no to each.
#pragma once

#include <cstdint>

namespace helper::switches {

// Reads the switches (the tests' build), before anything else runs.
void read();
// A log line, where the tests want it besides the system log.
void logLine(const char* line);
// The deadline for consent of a call asked from now on.
std::uint64_t consentWithinUsec(std::uint64_t usual);

}  // namespace helper::switches
