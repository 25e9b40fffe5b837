// The pure pieces of the process table: the stat parser, the name rule and the
// priority table.
#include <gtest/gtest.h>
#include <sched.h>

#include <string>

#include "platform/linux/priority.h"
#include "platform/linux/procfs.h"
#include "platform/linux/statparse.h"

namespace platform {
namespace {

// A stat line as the kernel writes it, with the fields this program reads set.
std::string statLine(int pid, const std::string& comm, int ppid, int nice, int threads,
                     unsigned long long start, int policy) {
  std::string s = std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid);
  for (int f = 5; f <= 18; ++f) s += " " + std::to_string(f);
  s += " " + std::to_string(nice) + " " + std::to_string(threads) + " 0 " + std::to_string(start);
  for (int f = 23; f <= 40; ++f) s += " " + std::to_string(f);
  s += " " + std::to_string(policy) + " 0 0 0\n";
  return s;
}

struct StatCase {
  const char* what;
  std::string comm;
};

TEST(ParseStat, TakesTheNameUpToTheLastParenthesis) {
  const StatCase cases[] = {
      {"plain", "bash"},
      {"spaces", "my prog"},
      {"closing parenthesis", "a) b) c"},
      {"newline", "two\nlines"},
      {"empty", ""},
      {"not UTF-8", "\xff\xfe\x80"},
      {"looks like fields", "x) S 1 2 3"},
  };
  for (const auto& c : cases) {
    std::string line = statLine(4242, c.comm, 17, -5, 3, 987654321ULL, SCHED_OTHER);
    auto f = parseStat(line);
    ASSERT_TRUE(f.has_value()) << c.what;
    EXPECT_EQ(f->pid, 4242) << c.what;
    EXPECT_EQ(f->comm, c.comm) << c.what;
    EXPECT_EQ(f->ppid, 17) << c.what;
    EXPECT_EQ(f->nice, -5) << c.what;
    EXPECT_EQ(f->threads, 3) << c.what;
    EXPECT_EQ(f->startTime, 987654321ULL) << c.what;
    EXPECT_EQ(f->policy, SCHED_OTHER) << c.what;
  }
}

TEST(ParseStat, ReadsPolicyAndLargeStartTimes) {
  auto f = parseStat(statLine(1, "init", 0, 19, 1, 18446744073709551615ULL, SCHED_RR));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->startTime, 18446744073709551615ULL);
  EXPECT_EQ(f->policy, SCHED_RR);
  EXPECT_EQ(f->nice, 19);
}

TEST(ParseStat, RefusesMalformedLines) {
  std::string good = statLine(10, "ok", 1, 0, 1, 5, 0);
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"no pid", "(x) S 1"},
      {"pid zero", "0 (x) S 1"},
      {"no opening parenthesis", "10 x) S 1"},
      {"no closing parenthesis", "10 (x S 1 2 3"},
      {"cut after comm", "10 (x)"},
      {"cut before policy", good.substr(0, good.rfind(" 0 0 0 0\n") - 3)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"letters in ppid", "10 (x) S abc" + good.substr(good.find(" 5 "))},
      {"double space", "10 (x) S  1 " + good.substr(good.find(" 5 "))},
  };
  for (const auto& [what, line] : cases) EXPECT_FALSE(parseStat(line).has_value()) << what;
}

TEST(ChooseName, FindsTheWholeNameBehindACutCommInTheExecutablesFileNameOnly) {
  struct Case {
    const char* what;
    const char* comm;
    const char* exe;
    const char* expected;
  } cases[] = {
      {"short comm is kept", "bash", "/usr/bin/bash", "bash"},
      {"cut comm, name from exe", "a-very-long-pro", "/opt/a-very-long-program", "a-very-long-program"},
      {"cut comm, exe of another name", "python-worker-1", "/usr/bin/python3", "python-worker-1"},
      {"cut comm, exe unreadable", "kworker/u8:2-ev", "", "kworker/u8:2-ev"},
      {"comm of 15 that is whole", "exactly15chars!", "/bin/exactly15chars!", "exactly15chars!"},
      {"space and parenthesis", "sleeper with ) ", "/tmp/d/sleeper with ) a long name",
       "sleeper with ) a long name"},
      {"a directory of the path is not the name", "a-very-long-pro", "/opt/a-very-long-program/bin",
       "a-very-long-pro"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseName(c.comm, c.exe), c.expected) << c.what;
}

std::string zombie(std::string line) {
  line[line.find(") S") + 2] = 'Z';
  return line;
}

TEST(IsListable, AProcessReapedWhileReadIsLeftOut) {
  struct Case {
    const char* what;
    std::string line;
    int pid;
    bool listed;
  } cases[] = {
      {"a running process", statLine(42, "bash", 7, 0, 1, 100, 0), 42, true},
      {"a zombie its parent has not reaped yet", zombie(statLine(42, "bash", 7, 0, 1, 100, 0)), 42, true},
      {"init, which has no parent", statLine(1, "init", 0, 0, 1, 1, 0), 1, true},
      {"reaped while read: no thread, no parent", statLine(42, "bash", 0, 0, 0, 100, 0), 42, false},
      {"another PID's line", statLine(43, "bash", 7, 0, 1, 100, 0), 42, false},
  };
  for (const auto& c : cases) {
    auto fields = parseStat(c.line);
    ASSERT_TRUE(fields) << c.what;
    EXPECT_EQ(isListable(*fields, c.pid), c.listed) << c.what;
  }
}

TEST(ExePath, TheKernelsDeletedSuffixGoes) {
  struct Case {
    const char* link;
    const char* expected;
  } cases[] = {
      {"/usr/bin/tool (deleted)", "/usr/bin/tool"},
      {"/usr/bin/tool", "/usr/bin/tool"},
      {" (deleted)", " (deleted)"},
      {"/a (deleted) (deleted)", "/a (deleted)"},
      {"/usr/bin/(deleted)", "/usr/bin/(deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(exePathFromLink(c.link), c.expected) << c.link;
}

TEST(PriorityTable, BasePriorityFollowsPolicyAndNice) {
  struct Case {
    int policy, nice;
    LONG base;
  } cases[] = {
      {SCHED_OTHER, 19, 4},   {SCHED_OTHER, 15, 4},  {SCHED_OTHER, 14, 6},  {SCHED_OTHER, 1, 6},
      {SCHED_OTHER, 0, 8},    {SCHED_OTHER, -1, 10}, {SCHED_OTHER, -9, 10}, {SCHED_OTHER, -10, 13},
      {SCHED_OTHER, -20, 13}, {SCHED_IDLE, 0, 4},    {SCHED_BATCH, 0, 8},   {SCHED_BATCH, 5, 6},
      {SCHED_FIFO, 0, 24},    {SCHED_RR, 0, 24},     {SCHED_RR, 19, 24},
  };
  for (const auto& c : cases) EXPECT_EQ(basePriority(c.policy, c.nice), c.base) << c.policy << "/" << c.nice;
}

TEST(PriorityTable, EachClassMapsBackToItsBasePriority) {
  const std::pair<DWORD, LONG> cases[] = {{IDLE_PRIORITY_CLASS, 4},
                                          {NORMAL_PRIORITY_CLASS, 8},
                                          {HIGH_PRIORITY_CLASS, 13},
                                          {REALTIME_PRIORITY_CLASS, 24}};
  for (auto [cls, base] : cases) {
    auto s = settingForClass(cls);
    ASSERT_TRUE(s);
    EXPECT_EQ(basePriority(s->policy, s->nice), base) << cls;
  }
  EXPECT_FALSE(settingForClass(0));
  EXPECT_FALSE(settingForClass(0x4000));  // a class this program never passes
}

}  // namespace
}  // namespace platform
