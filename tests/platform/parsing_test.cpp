// The pure pieces of the process table: the /proc parsers, the name rule and
// the priority table. Each row of a table is a test of its own, named.
#include <gtest/gtest.h>
#include <sched.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/priority.h"
#include "platform/linux/procfs.h"
#include "platform/linux/procparse.h"
#include "platform/priorityclasses.h"
#include "support/row_name.h"

namespace platform {
namespace {

// A stat line as the kernel writes it, with the fields this program reads set.
std::string statLine(int pid, const std::string& comm, int ppid, int nice, int threads,
                     unsigned long long start, int policy) {
  // Fields 1 to 4. The name goes in unescaped, as the kernel writes it, so it may itself hold
  // spaces, parentheses or a newline. The state is fixed at S; zombie() below changes it
  // afterwards.
  std::string s = std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid);
  // Each filler field holds its own number, so a parser that is off by one field returns a visibly
  // wrong value, and a test can find a field by searching for its number: " 6 " is field 6.
  for (int f = 5; f <= 18; ++f) s += " " + std::to_string(f);
  // nice is field 19, the thread count field 20 and the start time field 22; the literal 0 fills
  // field 21. Moving any of them shifts every field after it.
  s += " " + std::to_string(nice) + " " + std::to_string(threads) + " 0 " + std::to_string(start);
  for (int f = 23; f <= 40; ++f) s += " " + std::to_string(f);
  // The policy is field 41, and three zeros fill fields 42 to 44. The line stops there, so it has
  // no field 52, the exit status.
  s += " " + std::to_string(policy) + " 0 0 0\n";
  return s;
}

struct NameRow {
  const char* name;
  std::string comm;
};

class ParseStatName : public ::testing::TestWithParam<NameRow> {};

// The name has to end at the last closing parenthesis, as no later field contains one. With the
// name "x) S 1 2 3" the line begins "4242 (x) S 1 2 3) S 17 5": stopping at the first parenthesis
// would give the name "x" and the parent 1 instead of 17.
TEST_P(ParseStatName, TakesTheNameUpToTheLastParenthesis) {
  const NameRow& c = GetParam();
  std::string line = statLine(4242, c.comm, 17, -5, 3, 987654321ULL, SCHED_OTHER);
  auto f = parseStat(line);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->pid, 4242);
  EXPECT_EQ(f->comm, c.comm);
  EXPECT_EQ(f->ppid, 17);
  EXPECT_EQ(f->nice, -5);
  EXPECT_EQ(f->threads, 3);
  EXPECT_EQ(f->startTime, 987654321ULL);
  EXPECT_EQ(f->policy, SCHED_OTHER);
  EXPECT_EQ(f->state, 'S');
}

// The newline row shows that a stat line cannot be cut at its first newline, and the bytes that
// are not UTF-8 must come back unchanged. An empty name is valid too: "()" is not a malformed
// line.
INSTANTIATE_TEST_SUITE_P(Names, ParseStatName,
                         ::testing::Values(NameRow{"plain", "bash"}, NameRow{"spaces", "my prog"},
                                           NameRow{"closing parenthesis", "a) b) c"},
                                           NameRow{"newline", "two\nlines"}, NameRow{"empty", ""},
                                           NameRow{"not UTF-8", "\xff\xfe\x80"},
                                           NameRow{"looks like fields", "x) S 1 2 3"}),
                         testsupport::RowName());

// Field 9 holds the kernel's flags: PF_KTHREAD marks a kernel thread.
TEST(ParseStat, TellsAKernelThreadByItsFlags) {
  // PF_KTHREAD is the bit 0x00200000: 0x00208040 contains it and 0x00400100 does not. The row with
  // all 32 bits set also checks that the flags are read as unsigned, since 4294967295 does not fit
  // a signed 32-bit integer.
  struct Row {
    const char* what;
    unsigned long flags;
    bool kernel;
  } rows[] = {{"a process", 0x00400100, false},
              {"a kernel thread", 0x00208040, true},
              {"all flags", 0xffffffff, true}};
  for (const Row& r : rows) {
    std::string line = statLine(2, "kthreadd", 0, 0, 1, 5, SCHED_OTHER);
    // statLine writes each field it leaves alone as its number: 9 is field 9.
    std::size_t at = line.find(" 8 9 10 ");
    // The pattern includes the neighbours 8 and 10 so that it can match only the run of filler
    // fields. Without this check a failed search would send an invalid position to replace().
    ASSERT_NE(at, std::string::npos);
    // The match starts at the space before 8, so the 9 is three characters on. Only that one digit
    // is replaced, by a decimal number as the kernel writes it: 0x00208040 becomes 2129984.
    line.replace(at + 3, 1, std::to_string(r.flags));
    auto f = parseStat(line);
    ASSERT_TRUE(f) << r.what;
    EXPECT_EQ(f->flags, r.flags) << r.what;
    EXPECT_EQ(f->kernelThread(), r.kernel) << r.what;
  }
}

TEST(ParseStat, ReadsTheSessionAsItsNamespaceNumbersIt) {
  std::string line = statLine(7, "sh", 1, 0, 1, 5, 0);
  auto f = parseStat(line);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->session, 6);  // the line's field 6
  std::string outside = line;
  // The first " 6 " in "7 (sh) S 1 5 6 7" is field 6. Both strings are three characters long, so
  // the separating spaces stay and the other fields do not move.
  outside.replace(outside.find(" 6 "), 3, " 0 ");  // its leader in an outer namespace
  auto g = parseStat(outside);
  ASSERT_TRUE(g);
  // A session of 0 is a value to pass on, not a reason to refuse the line.
  EXPECT_EQ(g->session, 0);
}

TEST(ParseStat, ReadsPolicyAndLargeStartTimes) {
  // The start time is the largest unsigned 64-bit number, which a signed parse would reject or
  // clamp. SCHED_RR and nice 19 differ from the zeros and filler numbers around them, so a read of
  // a neighbouring field shows.
  auto f = parseStat(statLine(1, "init", 0, 19, 1, 18446744073709551615ULL, SCHED_RR));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->startTime, 18446744073709551615ULL);
  EXPECT_EQ(f->policy, SCHED_RR);
  EXPECT_EQ(f->nice, 19);
}

TEST(ParseStat, ReadsAZombiesWaitStatusWhereTheLineHasIt) {
  // Fields 42 to 51, then 52: the exit code a zombie leaves for its parent.
  std::string line = statLine(7, "gone", 1, 0, 1, 5, 0);
  // The newline has to go before more fields can follow. statLine ends at field 44, so the loop
  // adds 45 to 51 and the " 9" after it lands in field 52.
  line.pop_back();  // the newline
  for (int f = 45; f <= 51; ++f) line += " " + std::to_string(f);
  auto f = parseStat(line + " 9\n");
  ASSERT_TRUE(f);
  // The value is the raw wait status, not decoded: 9 means killed by SIGKILL, while an exit with
  // code 9 would be 9 * 256 = 2304.
  EXPECT_EQ(f->exitStatus, 9);
  auto older = parseStat(statLine(7, "gone", 1, 0, 1, 5, 0));  // a kernel before 3.5
  ASSERT_TRUE(older);
  // A line that is too short gives no status rather than 0, because 0 is what a process that
  // exited successfully leaves. The line itself is still accepted.
  EXPECT_FALSE(older->exitStatus.has_value());
}

struct BadLine {
  const char* name;
  std::string line;
};

class ParseStatRefuses : public ::testing::TestWithParam<BadLine> {};

TEST_P(ParseStatRefuses, AMalformedLine) {
  EXPECT_FALSE(parseStat(GetParam().line).has_value());
}

// The rows below cut this line short or splice a bad start onto its tail, which keeps the
// remaining fields as statLine wrote them.
const std::string goodLine = statLine(10, "ok", 1, 0, 1, 5, 0);

// The line ends in "39 40 0 0 0 0", so "cut before policy" finds the space after 40 and goes back
// 3 more characters, which drops " 40" and leaves field 39 as the last. The two spliced rows take
// the tail from " 5 ", the first match being field 5. "double space" shows that fields are
// separated by exactly one space, not by a run of them.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseStatRefuses,
    ::testing::Values(BadLine{"empty", ""}, BadLine{"no pid", "(x) S 1"}, BadLine{"pid zero", "0 (x) S 1"},
                      BadLine{"no opening parenthesis", "10 x) S 1"},
                      BadLine{"no closing parenthesis", "10 (x S 1 2 3"}, BadLine{"cut after comm", "10 (x)"},
                      BadLine{"cut before policy", goodLine.substr(0, goodLine.rfind(" 0 0 0 0\n") - 3)},
                      BadLine{"cut in the middle", goodLine.substr(0, goodLine.size() / 2)},
                      BadLine{"letters in ppid", "10 (x) S abc" + goodLine.substr(goodLine.find(" 5 "))},
                      BadLine{"double space", "10 (x) S  1 " + goodLine.substr(goodLine.find(" 5 "))}),
    testsupport::RowName());

// An empty expected value means that parseStatus must refuse the text as a whole, not return
// fields set to some default.
struct StatusRow {
  const char* name;
  std::string text;
  std::optional<StatusFields> expected;
};

class ParseStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ParseStatus, ReadsTheRealAndEffectiveUid) {
  const StatusRow& row = GetParam();
  auto f = parseStatus(row.text);
  ASSERT_EQ(f.has_value(), row.expected.has_value());
  // The assertion above has shown that both sides agree, so here the row expects a refusal too and
  // there is nothing to dereference.
  if (!f) return;
  EXPECT_EQ(f->realUid, row.expected->realUid);
  EXPECT_EQ(f->effectiveUid, row.expected->effectiveUid);
}

// The head has no Uid line and ends in a newline, so whatever a row appends begins at a line's
// start.
const std::string statusHead = "Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t42\nPid:\t42\n";

// The first number is the real uid and the second the effective one; two are enough, so "3\t4" at
// the end of the text passes and a lone 1000 does not. 4294967295 is the largest value 32 bits
// hold. 4294967296 must be refused: cut to 32 bits it would become 0, which is root.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseStatus,
    ::testing::Values(
        StatusRow{"as the kernel writes it", statusHead + "Uid:\t1000\t0\t1000\t1000\nGid:\t5\t5\t5\t5\n",
                  StatusFields{1000, 0}},
        StatusRow{"the largest uid", statusHead + "Uid:\t4294967294\t4294967295\t0\t0\n",
                  StatusFields{4294967294u, 4294967295u}},
        StatusRow{"first line", "Uid:\t1\t2\t3\t4\n", StatusFields{1, 2}},
        StatusRow{"no newline at the end", statusHead + "Uid:\t3\t4", StatusFields{3, 4}},
        StatusRow{"only at a line's start", "Name:\tUid: 5 5\nUid:\t7\t8\t0\t0\n", StatusFields{7, 8}},
        StatusRow{"no Uid line", statusHead + "Gid:\t5\t5\t5\t5\n", std::nullopt},
        StatusRow{"empty", "", std::nullopt},
        StatusRow{"one uid only", statusHead + "Uid:\t1000\n", std::nullopt},
        StatusRow{"letters", statusHead + "Uid:\tabc\t0\t0\t0\n", std::nullopt},
        StatusRow{"negative", statusHead + "Uid:\t-1\t0\t0\t0\n", std::nullopt},
        StatusRow{"past 32 bits", statusHead + "Uid:\t4294967296\t0\t0\t0\n", std::nullopt},
        StatusRow{"glued to a letter", statusHead + "Uid:\t10x\t0\t0\t0\n", std::nullopt}),
    testsupport::RowName());

// The expected PIDs stand in the order of the line, outermost namespace first: "77 1" is 77 in
// /proc's namespace and 1 in the process's own.
struct NsPidRow {
  const char* name;
  std::string text;
  std::optional<std::vector<int>> expected;
};

class ParseNsPids : public ::testing::TestWithParam<NsPidRow> {};

// The PIDs by which /proc's namespace and each below it down to the
// process's own know it: one when /proc is the process's own namespace's.
TEST_P(ParseNsPids, ReadsOnePidForEachNamespace) {
  EXPECT_EQ(parseNsPids(GetParam().text), GetParam().expected);
}

// The NStgid line comes last here, just before the place where a row adds NSpid. It holds two PIDs
// of its own, so a parser that mistook it for NSpid would return 77 and 1.
const std::string statusUids = statusHead + "Uid:\t0\t0\t0\t0\nGroups:\t4 24 27\nNStgid:\t77\t1\n";

// The length of the list matters as much as its numbers, since it tells how many namespaces lie
// between /proc and the process. Equal numbers must therefore not be merged: "4000 4000" is two
// levels, and a list of one would look like the process's own namespace. A line without PIDs gives
// no value, not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseNsPids,
    ::testing::Values(
        NsPidRow{"its own namespace", statusUids + "NSpid:\t812\nNSpgid:\t812\n", std::vector<int>{812}},
        NsPidRow{"an outer namespace", statusUids + "NSpid:\t77\t1\nNSpgid:\t1\n", std::vector<int>{77, 1}},
        NsPidRow{"the same number in both", statusUids + "NSpid:\t4000\t4000\n",
                 std::vector<int>{4000, 4000}},
        NsPidRow{"three levels, last line", statusUids + "NSpid:\t9\t8\t7", std::vector<int>{9, 8, 7}},
        NsPidRow{"not NStgid", statusUids, std::nullopt},
        NsPidRow{"only at a line's start", "Name:\tNSpid: 5\n", std::nullopt},
        NsPidRow{"empty line", statusUids + "NSpid:\n", std::nullopt},
        NsPidRow{"letters", statusUids + "NSpid:\t12x\n", std::nullopt},
        NsPidRow{"zero", statusUids + "NSpid:\t0\n", std::nullopt}),
    testsupport::RowName());

// A keyed number of a status or fdinfo file: "Pid:" of a pidfd's fdinfo
// (-1 once reaped, 0 in another namespace), "Tgid:" of a status file.
struct KeyedRow {
  const char* name;
  std::string text;
  // The key includes its colon.
  const char* key;
  std::optional<long> expected;
};
// GoogleTest finds this overload through the type's namespace. Without it, a row would be printed
// as its raw bytes, pointers included, which are unreadable and can differ from run to run.
void PrintTo(const KeyedRow& r, std::ostream* os) {
  *os << r.name;
}

class ParseKeyedNumber : public ::testing::TestWithParam<KeyedRow> {};

TEST_P(ParseKeyedNumber, ReadsTheNumberOfItsLine) {
  const KeyedRow& r = GetParam();
  EXPECT_EQ(parseKeyedNumber(r.text, r.key), r.expected);
}

// -1 and 0 are returned as numbers, so a caller can tell a reaped process or one in another
// namespace from a file without the line. "PPid:" contains "Pid:" from its second letter, which is
// why the key counts only at a line's start. 12345678901 would fit a 64-bit long and is still
// refused, so the limit is narrower than the return type.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseKeyedNumber,
    ::testing::Values(KeyedRow{"a pidfd",
                               "pos:\t0\nflags:\t02000002\nmnt_id:\t15\nino:\t9\nPid:\t4242\nNSpid:\t4242\n",
                               "Pid:", 4242},
                      KeyedRow{"a reaped pidfd", "pos:\t0\nPid:\t-1\n", "Pid:", -1},
                      KeyedRow{"another namespace", "Pid:\t0\n", "Pid:", 0},
                      KeyedRow{"Tgid, not PPid", "Name:\tsh\nTgid:\t77\nPid:\t78\nPPid:\t1\n", "Tgid:", 77},
                      KeyedRow{"Pid, not PPid first", "PPid:\t1\nPid:\t78\n", "Pid:", 78},
                      KeyedRow{"only at a line's start", "Name:\tPid: 5\n", "Pid:", std::nullopt},
                      KeyedRow{"no such line", "Name:\tsh\n", "Pid:", std::nullopt},
                      KeyedRow{"no number", "Pid:\t\n", "Pid:", std::nullopt},
                      KeyedRow{"too many digits", "Pid:\t12345678901\n", "Pid:", std::nullopt},
                      KeyedRow{"empty file", "", "Pid:", std::nullopt}),
    testsupport::RowName());

// A PID as /proc names its directories (and its "self" link).
struct PidRow {
  const char* name;
  std::string text;
  std::optional<int> expected;
};
void PrintTo(const PidRow& r, std::ostream* os) {
  *os << r.name;
}

class ParsePid : public ::testing::TestWithParam<PidRow> {};

TEST_P(ParsePid, TakesOnlyAPidAsProcWritesIt) {
  EXPECT_EQ(parsePid(GetParam().text), GetParam().expected);
}

// Each PID has one accepted spelling, so "0123" and "+12" are refused although a general number
// parser would take them. 4194304 is 2^22, the highest pid_max of 64-bit Linux. 99999999999
// exceeds an int's 2147483647 and must give no value rather than a wrapped one.
INSTANTIATE_TEST_SUITE_P(
    Names, ParsePid,
    ::testing::Values(PidRow{"one", "1", 1}, PidRow{"the limit", "4194304", 4194304},
                      PidRow{"not a number", "self", std::nullopt},
                      PidRow{"a leading zero", "0123", std::nullopt}, PidRow{"zero", "0", std::nullopt},
                      PidRow{"a sign", "+12", std::nullopt}, PidRow{"negative", "-12", std::nullopt},
                      PidRow{"trailing text", "12x", std::nullopt},
                      PidRow{"past an int", "99999999999", std::nullopt}, PidRow{"empty", "", std::nullopt}),
    testsupport::RowName());

// A file of one number: pid_max.
struct NumberFileRow {
  const char* name;
  std::string text;
  std::optional<long> expected;
};
void PrintTo(const NumberFileRow& r, std::ostream* os) {
  *os << r.name;
}

class ParseNumberFile : public ::testing::TestWithParam<NumberFileRow> {};

TEST_P(ParseNumberFile, ReadsTheWholeFileAsOneNumber) {
  EXPECT_EQ(parseNumberFile(GetParam().text), GetParam().expected);
}

// One newline at the end may be there or not; other text after the number spoils the whole file.
// The twenty nines exceed the largest 64-bit long, 9223372036854775807, and must give no value
// instead of being clamped to it as strtol does.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseNumberFile,
    ::testing::Values(NumberFileRow{"pid_max", "4194304\n", 4194304},
                      NumberFileRow{"no newline", "32768", 32768}, NumberFileRow{"empty", "", std::nullopt},
                      NumberFileRow{"a newline alone", "\n", std::nullopt},
                      NumberFileRow{"trailing text", "32768 x\n", std::nullopt},
                      NumberFileRow{"past a long", "99999999999999999999\n", std::nullopt}),
    testsupport::RowName());

// A process's autogroup: its session's scheduling group.
struct AutogroupRow {
  const char* name;
  std::string text;
  // Empty when the text must be refused; the row's nice is then not looked at.
  std::optional<long> id;
  int nice;
};
void PrintTo(const AutogroupRow& r, std::ostream* os) {
  *os << r.name;
}

class ParseAutogroup : public ::testing::TestWithParam<AutogroupRow> {};

TEST_P(ParseAutogroup, ReadsTheGroupAndItsNice) {
  const AutogroupRow& r = GetParam();
  auto read = parseAutogroup(r.text);
  ASSERT_EQ(read.has_value(), r.id.has_value());
  if (!read) return;
  EXPECT_EQ(read->id, *r.id);
  EXPECT_EQ(read->nice, r.nice);
}

// The nice must lie between -20 and 19, so 20 refuses the whole line. In "/autogroup--3" the
// second hyphen must not be taken as the sign of a number. Id 0 is a valid group, so a caller
// cannot use it to mean "none".
INSTANTIATE_TEST_SUITE_P(
    Files, ParseAutogroup,
    ::testing::Values(AutogroupRow{"a session's", "/autogroup-1274 nice 0\n", 1274, 0},
                      AutogroupRow{"lowered", "/autogroup-7 nice 19\n", 7, 19},
                      AutogroupRow{"raised", "/autogroup-7 nice -20\n", 7, -20},
                      AutogroupRow{"the default group", "/autogroup-0 nice 0\n", 0, 0},
                      AutogroupRow{"nice out of range", "/autogroup-7 nice 20\n", std::nullopt, 0},
                      AutogroupRow{"no id", "/autogroup- nice 0\n", std::nullopt, 0},
                      AutogroupRow{"negative id", "/autogroup--3 nice 0\n", std::nullopt, 0},
                      AutogroupRow{"no nice", "/autogroup-7\n", std::nullopt, 0},
                      AutogroupRow{"trailing text", "/autogroup-7 nice 0 more\n", std::nullopt, 0},
                      AutogroupRow{"empty", "", std::nullopt, 0}),
    testsupport::RowName());

// Whether /proc hides other users' processes, from mountinfo.
struct MountRow {
  const char* name;
  std::string text;
  // Three answers: true when processes are hidden, false when they are shown, and none when the
  // text does not show a proc file system on top at /proc.
  std::optional<bool> expected;
};
void PrintTo(const MountRow& r, std::ostream* os) {
  *os << r.name;
}

class ParseProcHides : public ::testing::TestWithParam<MountRow> {};

TEST_P(ParseProcHides, ReadsHidepidOfTheTopProcMount) {
  EXPECT_EQ(parseProcHidesProcesses(GetParam().text), GetParam().expected);
}

// An ordinary mount ahead of the others, so that the parser has to pass over a line for another
// mount point.
const std::string kRoot = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
// The optional fields before the lone hyphen vary: some rows have "shared:12" and some have none,
// so the type and the hidepid option have to be found from the hyphen, not by a fixed position.
// Where two mounts lie on /proc, the later line covers the earlier: mount 26 has 25 as its parent.
// A tmpfs on top therefore gives no answer, even though the proc mount beneath it hides nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, ParseProcHides,
    ::testing::Values(
        MountRow{"plain", kRoot + "25 22 0:5 / /proc rw,nosuid shared:12 - proc proc rw\n", false},
        MountRow{"invisible", kRoot + "25 22 0:5 / /proc rw shared:12 - proc proc rw,hidepid=invisible\n",
                 true},
        MountRow{"numbered", kRoot + "25 22 0:5 / /proc rw - proc proc rw,hidepid=2,gid=4\n", true},
        MountRow{"off", kRoot + "25 22 0:5 / /proc rw - proc proc rw,hidepid=off\n", false},
        MountRow{
            "the top one counts",
            kRoot + "25 22 0:5 / /proc rw - proc proc rw\n26 25 0:6 / /proc rw - proc proc rw,hidepid=1\n",
            true},
        MountRow{"a tmpfs over it",
                 kRoot + "25 22 0:5 / /proc rw - proc proc rw\n26 25 0:7 / /proc rw - tmpfs t rw\n",
                 std::nullopt},
        MountRow{"another mount point", kRoot + "25 22 0:5 / /proc/sys rw - proc proc rw,hidepid=2\n",
                 std::nullopt},
        MountRow{"empty", "", std::nullopt}),
    testsupport::RowName());

struct NameChoice {
  const char* name;
  const char* comm;
  const char* exe;
  const char* expected;
};

class ChooseName : public ::testing::TestWithParam<NameChoice> {};

// The kernel keeps at most 15 bytes of a name, so a name of exactly 15 may be cut. The
// executable's file name replaces it only when it begins with those 15 bytes.
TEST_P(ChooseName, FindsTheWholeNameBehindACutCommInTheExecutablesFileNameOnly) {
  const NameChoice& c = GetParam();
  EXPECT_EQ(chooseName(c.comm, c.exe), c.expected);
}

// "a-very-long-pro" has 15 characters and begins "a-very-long-program", so the longer name is
// taken. "python-worker-1" also has 15 but "python3" does not begin with it, as when a process
// renames itself, so the comm stays. In the last row the file name is "bin"; the matching
// directory before it must not count.
INSTANTIATE_TEST_SUITE_P(
    Names, ChooseName,
    ::testing::ValuesIn(std::vector<NameChoice>{
        {"short comm is kept", "bash", "/usr/bin/bash", "bash"},
        {"cut comm, name from exe", "a-very-long-pro", "/opt/a-very-long-program", "a-very-long-program"},
        {"cut comm, exe of another name", "python-worker-1", "/usr/bin/python3", "python-worker-1"},
        {"cut comm, exe unreadable", "kworker/u8:2-ev", "", "kworker/u8:2-ev"},
        {"comm of 15 that is whole", "exactly15chars!", "/bin/exactly15chars!", "exactly15chars!"},
        {"space and parenthesis", "sleeper with ) ", "/tmp/d/sleeper with ) a long name",
         "sleeper with ) a long name"},
        {"a directory of the path is not the name", "a-very-long-pro", "/opt/a-very-long-program/bin",
         "a-very-long-pro"},
    }),
    testsupport::RowName());

std::string zombie(std::string line) {
  // The state letter is two characters after the closing parenthesis: in "42 (bash) S 7" the
  // parenthesis is at index 8 and the S at 10. The search takes the first ") S", so the name in
  // the line must not contain that text.
  line[line.find(") S") + 2] = 'Z';
  return line;
}

struct ListableRow {
  const char* name;
  std::string line;
  // The PID that was asked for, which may differ from the one in the line.
  int pid;
  bool listed;
};

class IsListable : public ::testing::TestWithParam<ListableRow> {};

TEST_P(IsListable, AProcessReapedWhileReadIsLeftOut) {
  const ListableRow& c = GetParam();
  auto fields = parseStat(c.line);
  // Each line here is well formed, even that of a reaped process. Leaving it out is the decision
  // of isListable, not of the parser.
  ASSERT_TRUE(fields);
  EXPECT_EQ(isListable(*fields, c.pid), c.listed);
}

// A parent of 0 is not enough to leave a process out, since init has none either; init still has 1
// thread, while the reaped process has 0 threads and parent 0. An unreaped zombie still has its
// parent and its thread count of 1, so it stays listed.
INSTANTIATE_TEST_SUITE_P(
    Lines, IsListable,
    ::testing::ValuesIn(std::vector<ListableRow>{
        {"a running process", statLine(42, "bash", 7, 0, 1, 100, 0), 42, true},
        {"a zombie its parent has not reaped yet", zombie(statLine(42, "bash", 7, 0, 1, 100, 0)), 42, true},
        {"init, which has no parent", statLine(1, "init", 0, 0, 1, 1, 0), 1, true},
        {"reaped while read: no thread, no parent", statLine(42, "bash", 0, 0, 0, 100, 0), 42, false},
        {"another PID's line", statLine(43, "bash", 7, 0, 1, 100, 0), 42, false},
    }),
    testsupport::RowName());

// The suffix is " (deleted)" with its leading space, and it is removed once: a file whose own name
// ends that way keeps the first of two. "/usr/bin/(deleted)" has no space before the parenthesis
// and stays whole, and a link that is nothing but the suffix is not reduced to an empty path.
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

// The rows sit on both edges of each nice band: 19 and 15 give 4, 14 and 1 give 6, 0 gives 8, -1
// and -9 give 10, -10 and -20 give 13. SCHED_BATCH follows the same bands. The real-time policies
// give 24 whatever the nice, as SCHED_RR with nice 19 shows.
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

// Setting a class and reading it back go through two separate functions, which have to agree: a
// class turned into a policy and nice must lead basePriority to the number listed beside it.
// Changing a band in one without the other fails here.
TEST(PriorityTable, EachClassMapsBackToItsBasePriority) {
  for (auto [cls, base] : kPriorityClasses) {
    SCOPED_TRACE(cls);
    auto s = settingForClass(cls);
    if (!s) {
      // A failure is recorded and the loop goes on, so one class without a setting does not keep
      // the remaining ones from being checked, and the empty value is not dereferenced.
      ADD_FAILURE() << "no setting";
      continue;
    }
    EXPECT_EQ(basePriority(s->policy, s->nice), base);
  }
  // An unknown class gives no setting at all, rather than falling back to that of the normal
  // class.
  EXPECT_FALSE(settingForClass(0));
  EXPECT_FALSE(settingForClass(0x4000));  // a class this program never passes
}

}  // namespace
}  // namespace platform
