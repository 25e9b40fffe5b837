// Parsing of /proc/PID/stat and /proc/PID/status, kept free of I/O so that it
// can be tested with tables of raw text and fuzzed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {

struct StatFields {
  int pid = 0;
  std::string_view comm;  // points into the parsed text
  int ppid = 0;
  // The session's ID as this /proc's namespace numbers it: 0 when its leader
  // is outside that namespace.
  int session = 0;
  int nice = 0;
  int threads = 0;
  std::uint64_t startTime = 0;
  int policy = 0;
  char state = 0;                                                   // R, S, D, Z and the rest
  std::uint32_t flags = 0;                                          // field 9, the kernel's PF_* flags
  bool kernelThread() const { return (flags & 0x00200000u) != 0; }  // PF_KTHREAD
  // The wait status a zombie leaves for its parent (field 52, Linux 3.5);
  // nothing where the line ends before it.
  std::optional<int> exitStatus;
};

// Parses one stat line. comm is taken between the first "(" and the last ")",
// since a process may put spaces, ")" and newlines in its name. Returns
// nothing when a field up to the policy (field 41) is missing or malformed.
std::optional<StatFields> parseStat(std::string_view text);

struct StatusFields {
  std::uint32_t realUid = 0;
  std::uint32_t effectiveUid = 0;
};

// Parses a status file for the first line that starts "Uid:", with its real
// and effective uid (the saved and file-system ones follow). Returns nothing
// when there is no such line or its numbers are malformed.
std::optional<StatusFields> parseStatus(std::string_view text);

// The PIDs of a status file's "NSpid:" line: one for each PID namespace from
// the one of the /proc it was read from down to the process's own. Nothing
// when there is no such line or a number on it is malformed.
std::optional<std::vector<int>> parseNsPids(std::string_view text);

// The signed number on the first line that starts with key ("Pid:", "Tgid:")
// in a status or fdinfo file, after its blanks. Nothing when there is no such
// line, or no number of at most 10 digits on it.
std::optional<long> parseKeyedNumber(std::string_view text, std::string_view key);

// A PID written out in decimal as /proc names its directories (no sign, no
// leading zero, within an int); nothing for anything else.
std::optional<int> parsePid(std::string_view text);

// A file that holds one decimal number and a newline (/proc/sys/kernel/pid_max
// and its kind). Nothing for anything else, or a number that does not fit.
std::optional<long> parseNumberFile(std::string_view text);

// A process's autogroup (/proc/PID/autogroup, "/autogroup-ID nice N"): the
// session's scheduling group that autogroup scheduling weighs as one.
struct AutogroupFields {
  long id = 0;  // 0: the default group, shared with every process never put in a session's
  int nice = 0;
};

// Parses an autogroup file; nothing when it is not of that form.
std::optional<AutogroupFields> parseAutogroup(std::string_view text);

// Whether the proc file system mounted last on /proc in a mountinfo file hides
// other users' processes (hidepid=1, 2, noaccess, invisible, ptraceable);
// nothing when no proc file system is mounted there.
std::optional<bool> parseProcHidesProcesses(std::string_view mountinfo);

}  // namespace platform
