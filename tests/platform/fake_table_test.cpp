// The front of the process services over a fake table: faults a real table
// cannot produce on demand, and the rules that hold whatever the backend.
#include <gtest/gtest.h>

#include "platform/fakebackend.h"

using platform::FakeBackend;
using platform::ScopedFakeBackend;

namespace {

// Runs the Win32-style process calls against a made-up table of three processes, PIDs 10, 20 and
// 30. A test sets fault switches or edits the table on the fixture's backend, makes the calls,
// then checks results, last errors and the backend's record of what reached it. GoogleTest builds
// a new fixture for each test, so neither faults nor recorded calls carry over.
class FakeTable : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.table = {FakeBackend::makeRecord(10, "alpha"), FakeBackend::makeRecord(20, "beta"),
                  FakeBackend::makeRecord(30, "gamma")};
  }
  FakeBackend fake;
  // Must stay declared after the backend it refers to: members are destroyed in reverse order, so
  // the backend outlives its installation.
  ScopedFakeBackend installed{fake};
};

// Gives 0 both for an empty snapshot and for a failed first read, so callers that care must check
// the last error themselves.
int countEntries(HANDLE snap) {
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  int n = 0;
  for (BOOL more = Process32First(snap, &e); more; more = Process32Next(snap, &e)) ++n;
  return n;
}

TEST_F(FakeTable, SnapshotThatCannotBeTakenIsInvalid) {
  fake.failSnapshot = true;
  EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

TEST_F(FakeTable, FirstReadThatFailsYieldsNothing) {
  fake.failFirstRead = true;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  EXPECT_EQ(countEntries(snap), 0);
  EXPECT_TRUE(CloseHandle(snap));
}

TEST_F(FakeTable, AReadFailingAtEntryKStopsThereAndTheSnapshotStaysClosable) {
  // The index counts from zero: entries 0 and 1 (PIDs 10 and 20) are read, and the third read
  // fails.
  fake.failAtEntry = 2;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  PROCESSENTRY32 e{};
  e.dwSize = sizeof e;
  EXPECT_TRUE(Process32First(snap, &e));
  EXPECT_TRUE(Process32Next(snap, &e));
  EXPECT_FALSE(Process32Next(snap, &e));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(e.th32ProcessID, 20u) << "the buffer keeps the last entry read";
  EXPECT_TRUE(CloseHandle(snap));
}

TEST_F(FakeTable, SnapshotWithoutProcessFlagHoldsNoProcesses) {
  // The snapshot's handle is still good here; it just has no process entries to walk.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
  EXPECT_EQ(countEntries(snap), 0);
  CloseHandle(snap);
  snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  EXPECT_EQ(countEntries(snap), 3);
  CloseHandle(snap);
}

TEST_F(FakeTable, FirstRewindsASnapshotThatWasReadBefore) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0);
  EXPECT_EQ(countEntries(snap), 3);
  EXPECT_EQ(countEntries(snap), 3);
  CloseHandle(snap);
}

TEST_F(FakeTable, OpenReachesTheBackendOnlyForAValidPid) {
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0xFFFFFFFF), nullptr);
  EXPECT_EQ(OpenProcess(0, FALSE, 10), nullptr);
  EXPECT_EQ(OpenProcess(0x1FFFFF, FALSE, 10), nullptr) << "rights beyond those used are not granted";
  // None of the four refusals above was recorded, so PID and rights are checked before the backend
  // is called.
  EXPECT_TRUE(fake.calls.empty());
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, 10);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fake.callsOf(FakeBackend::Op::Open).size(), 1u);
  EXPECT_EQ(fake.calls[0].pid, 10);
  EXPECT_EQ(fake.calls[0].access, PROCESS_TERMINATE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(FakeTable, ThePidLimitIsTheSystemsAtEachCallNotAtStart) {
  // PID 150 is in the table, so only the limit can refuse it: 150 is over 100, then under 200.
  fake.table.push_back(FakeBackend::makeRecord(150, "late"));
  fake.pidLimit = 100;
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 150), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(fake.calls.empty()) << "refused before the system is asked";
  fake.pidLimit = 200;  // raised while the program runs
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, 150);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h));
}

TEST_F(FakeTable, APidTakenByAnotherProcessSinceTheSnapshotCannotBeOpened) {
  // The snapshot is closed at once, yet the start times it saw still decide the opens below.
  CloseHandle(CreateToolhelp32Snapshot(TH32CS_SNAPALL, 0));
  fake.table[1].startTime += 1;  // pid 20 ended and a newcomer took its number
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 20), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_SET_INFORMATION, FALSE, 20), nullptr);
  EXPECT_NE(OpenProcess(PROCESS_TERMINATE, FALSE, 10), nullptr);
  EXPECT_TRUE(fake.callsOf(FakeBackend::Op::Terminate).empty());
}

TEST_F(FakeTable, HandlesOpenedUnderOneBackendCloseOnIt) {
  HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, 10);
  ASSERT_NE(h, nullptr);
  {
    FakeBackend other;
    // Declared after the other backend, so the swap is undone before that backend is destroyed.
    ScopedFakeBackend swap(other);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_TRUE(other.calls.empty());
  }
  EXPECT_EQ(fake.openHandles(), 0);
}

TEST_F(FakeTable, ScriptedRefusalsComeBackAsAccessDenied) {
  // Each PID is refused at a different step, so 20 and 30 still open and fail only when acted on.
  fake.refuseOpen = {10};
  fake.refuseTerminate = {20};
  fake.refuseSetPriority = {30};
  EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 10), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h20 = OpenProcess(PROCESS_TERMINATE, FALSE, 20);
  EXPECT_FALSE(TerminateProcess(h20, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  HANDLE h30 = OpenProcess(PROCESS_SET_INFORMATION, FALSE, 30);
  EXPECT_FALSE(SetPriorityClass(h30, HIGH_PRIORITY_CLASS));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h20);
  CloseHandle(h30);
}

TEST_F(FakeTable, SleepGoesThroughTheBackend) {
  Sleep(200);
  ASSERT_EQ(fake.callsOf(FakeBackend::Op::Sleep).size(), 1u);
  EXPECT_EQ(fake.calls[0].milliseconds, 200u);
}

}  // namespace
