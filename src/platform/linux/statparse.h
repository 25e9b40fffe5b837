// Parsing of /proc/PID/stat, kept free of I/O so that it can be tested with a
// table of raw lines and fuzzed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

struct StatFields {
  int pid = 0;
  std::string_view comm;  // points into the parsed text
  int ppid = 0;
  int nice = 0;
  int threads = 0;
  std::uint64_t startTime = 0;
  int policy = 0;
};

// Parses one stat line. comm is taken between the first "(" and the last ")",
// since a process may put spaces, ")" and newlines in its name. Returns
// nothing when a field up to the policy (field 41) is missing or malformed.
std::optional<StatFields> parseStat(std::string_view text);

}  // namespace platform
