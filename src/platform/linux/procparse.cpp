/*
 * Turns text already read from /proc into typed values, opening no file itself. The parsers keep
 * no state between calls and return an empty optional when the text lacks the form they need. A
 * stat line is walked from left to right by one position: takeNumber and skipField expect it on
 * the space before a field and leave it just behind that field, so their calls must follow the
 * order of the fields.
 */
#include "procparse.h"

#include <charconv>

namespace platform {

namespace {

// Reads the space-separated field at pos as an integer and moves pos past it.
template <typename T>
bool takeNumber(std::string_view text, std::size_t& pos, T& value) {
  if (pos >= text.size() || text[pos] != ' ') return false;
  ++pos;
  const char* first = text.data() + pos;
  const char* last = text.data() + text.size();
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end == first) return false;
  // The number must fill its field: "12x" is refused, not read as 12. A value too large for T has
  // already failed in from_chars.
  if (end != last && *end != ' ' && *end != '\n') return false;
  pos = static_cast<std::size_t>(end - text.data());
  return true;
}

bool skipField(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != ' ') return false;
  // The newline ends a field too, so the last one on the line stops before it, and a further call
  // fails because pos is no longer on a space.
  std::size_t next = text.find_first_of(" \n", pos + 1);
  if (next == pos + 1) return false;  // empty field
  pos = next == std::string_view::npos ? text.size() : next;
  return true;
}

}  // namespace

std::optional<StatFields> parseStat(std::string_view text) {
  StatFields f;
  std::size_t pos = 0;
  // 1 pid
  auto [pidEnd, pidEc] = std::from_chars(text.data(), text.data() + text.size(), f.pid);
  if (pidEc != std::errc() || f.pid <= 0) return std::nullopt;
  pos = static_cast<std::size_t>(pidEnd - text.data());
  // 2 (comm): from the "(" after the pid to the last ")" of the line.
  if (text.substr(pos, 2) != " (") return std::nullopt;
  // The name may itself hold spaces and parentheses, so only the last ")" closes it. In "42 (a) b)
  // S 1" pos is 2 and close is 8, which makes comm the four characters "a) b"; stopping at the
  // first ")" would shift the fields after it.
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close < pos + 1) return std::nullopt;
  // A view into text, not a copy: the buffer must outlive the fields, as it does in StatLine.
  f.comm = text.substr(pos + 2, close - pos - 2);
  pos = close + 1;
  // 3 state
  if (pos + 2 > text.size() || text[pos] != ' ') return std::nullopt;
  f.state = text[pos + 1];
  if (!skipField(text, pos)) return std::nullopt;
  // 4 ppid
  if (!takeNumber(text, pos, f.ppid)) return std::nullopt;
  // 5 pgrp, 6 session, 7 tty_nr, 8 tpgid
  if (!skipField(text, pos)) return std::nullopt;
  if (!takeNumber(text, pos, f.session)) return std::nullopt;
  for (int field = 7; field <= 8; ++field)
    if (!skipField(text, pos)) return std::nullopt;
  // 9 flags (PF_*)
  if (!takeNumber(text, pos, f.flags)) return std::nullopt;
  // 10 minflt .. 18 priority
  for (int field = 10; field <= 18; ++field)
    if (!skipField(text, pos)) return std::nullopt;
  // 19 nice, 20 num_threads
  if (!takeNumber(text, pos, f.nice)) return std::nullopt;
  if (!takeNumber(text, pos, f.threads)) return std::nullopt;
  // 21 itrealvalue, 22 starttime
  if (!skipField(text, pos)) return std::nullopt;
  if (!takeNumber(text, pos, f.startTime)) return std::nullopt;
  // 23 vsize .. 40 rt_priority
  for (int field = 23; field <= 40; ++field)
    if (!skipField(text, pos)) return std::nullopt;
  // 41 policy
  if (!takeNumber(text, pos, f.policy)) return std::nullopt;
  // 42 delayacct_blkio_ticks .. 51 env_end, 52 exit_code: optional
  bool reached = true;
  // A line that ends early is still a success with the fields parsed so far. reached then turns
  // false, which keeps exitStatus from being set.
  for (int field = 42; field <= 51 && reached; ++field) reached = skipField(text, pos);
  if (int status; reached && takeNumber(text, pos, status)) f.exitStatus = status;
  return f;
}

// Keeps the IDs in the order of the line: "NSpid: 4021 7" gives 4021, then 7. One malformed or
// non-positive entry refuses the whole list, and so does a line with no entry.
std::optional<std::vector<int>> parseNsPids(std::string_view text) {
  constexpr std::string_view key = "NSpid:";
  std::size_t at = text.starts_with(key) ? 0 : text.find("\nNSpid:");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = at + (at == 0 ? 0 : 1) + key.size();
  std::size_t end = text.find('\n', pos);
  std::string_view line =
      text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  std::vector<int> pids;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\t' || line[i] == ' ') {
      ++i;
      continue;
    }
    int pid = 0;
    auto [stop, ec] = std::from_chars(line.data() + i, line.data() + line.size(), pid);
    if (ec != std::errc() || pid <= 0) return std::nullopt;
    if (stop != line.data() + line.size() && *stop != '\t' && *stop != ' ') return std::nullopt;
    pids.push_back(pid);
    i = static_cast<std::size_t>(stop - line.data());
  }
  if (pids.empty()) return std::nullopt;
  return pids;
}

// Takes the first two numbers of the Uid line, which readUids uses as the real and effective uid:
// "Uid: 1000 0 0 0" gives 1000 and 0. The remaining two are not looked at.
std::optional<StatusFields> parseStatus(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && !text.substr(at).starts_with("Uid:")) {
    std::size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return std::nullopt;
    at = newline + 1;
  }
  if (at >= text.size()) return std::nullopt;
  std::size_t pos = at + 4;
  std::uint32_t ids[2];
  for (std::uint32_t& id : ids) {
    while (pos < text.size() && (text[pos] == '\t' || text[pos] == ' ')) ++pos;
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    auto [end, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || end == first) return std::nullopt;
    if (end != last && *end != '\t' && *end != ' ' && *end != '\n') return std::nullopt;
    pos = static_cast<std::size_t>(end - text.data());
  }
  return StatusFields{ids[0], ids[1]};
}

// The key is compared as a plain prefix at each line start, so it should include its colon to
// avoid matching a longer name. What follows the digits is ignored: "12 kB" gives 12.
std::optional<long> parseKeyedNumber(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (text.compare(at, key.size(), key) != 0) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  at += key.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  long value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
    // An eleventh digit refuses the number instead of letting value grow without bound; leading
    // zeros count as digits too.
    if (digits == 10) return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  if (digits == 0) return std::nullopt;
  return negative ? -value : value;
}

// Accepts a name made wholly of digits with no leading zero, sign or space, and within int. That
// lets listThreads pass "." and ".." through here and have them dropped.
std::optional<int> parsePid(std::string_view text) {
  if (text.empty() || text[0] < '1' || text[0] > '9') return std::nullopt;
  int pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// Takes off one trailing newline at most, then needs the number to fill the rest: "-5\n" gives -5,
// while an empty text or a second newline gives nothing.
std::optional<long> parseNumberFile(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Reads a line such as "/autogroup-123 nice 5" into id 123 and nice 5. A nice outside -20 to 19,
// or anything but a single newline behind it, refuses the line.
std::optional<AutogroupFields> parseAutogroup(std::string_view text) {
  constexpr std::string_view prefix = "/autogroup-", middle = " nice ";
  if (!text.starts_with(prefix)) return std::nullopt;
  text.remove_prefix(prefix.size());
  AutogroupFields out;
  auto [idEnd, idEc] = std::from_chars(text.data(), text.data() + text.size(), out.id);
  if (idEc != std::errc() || idEnd == text.data() || out.id < 0) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(idEnd - text.data()));
  if (!text.starts_with(middle)) return std::nullopt;
  text.remove_prefix(middle.size());
  auto [niceEnd, niceEc] = std::from_chars(text.data(), text.data() + text.size(), out.nice);
  if (niceEc != std::errc() || niceEnd == text.data() || out.nice < -20 || out.nice > 19) return std::nullopt;
  std::string_view rest(niceEnd, static_cast<std::size_t>(text.data() + text.size() - niceEnd));
  if (rest != "\n" && !rest.empty()) return std::nullopt;
  return out;
}

// Later lines override earlier ones, since a later mount on /proc covers the one before. Nothing
// is returned when no proc file system is found there or when another type covers it last.
std::optional<bool> parseProcHidesProcesses(std::string_view mountinfo) {
  std::optional<bool> hides;
  while (!mountinfo.empty()) {
    std::size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPEROPTIONS
    std::size_t at = 0;
    std::string_view fields[5];
    for (auto& field : fields) {
      std::size_t space = line.find(' ', at);
      if (space == std::string_view::npos) break;
      field = line.substr(at, space - at);
      at = space + 1;
    }
    // The fifth field is the mount point. A line too short to have one leaves it empty and is
    // passed over here.
    if (fields[4] != "/proc") continue;
    // The number of optional fields varies, so the type is found by the lone dash and not by
    // counting.
    std::size_t dash = line.find(" - ", at);
    if (dash == std::string_view::npos) continue;
    std::string_view rest = line.substr(dash + 3);
    if (!rest.starts_with("proc ")) {
      hides.reset();  // something else mounted over it
      continue;
    }
    // The super options are the last word. A space is sure to be found, because rest starts with
    // "proc ".
    std::size_t options = rest.rfind(' ');
    std::string_view super = rest.substr(options + 1);
    bool hidden = false;
    for (std::size_t from = 0; from <= super.size();) {
      std::size_t comma = super.find(',', from);
      std::string_view option =
          super.substr(from, comma == std::string_view::npos ? super.npos : comma - from);
      // "rw,hidepid=2" and "hidepid=invisible" both count as hiding; a mount without the option
      // stays false.
      if (option.starts_with("hidepid=")) hidden = option != "hidepid=0" && option != "hidepid=off";
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    hides = hidden;
  }
  return hides;
}

}  // namespace platform
